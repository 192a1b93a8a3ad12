// TextUtils.h: encodings, number texts, trimming and splitting, code-page conversion.
//
// Narrow texts are byte strings (UTF-8 on this system). Every function returns a
// new value, keeps no state and may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Code pages understood by WideToNarrow and NarrowToWide. The process code page
// is UTF-8 here.
constexpr uint32_t kCodePageProcess = 0;
constexpr uint32_t kCodePageWindows1252 = 1252;
constexpr uint32_t kCodePageUtf8 = 65001;

// Standard Base64 with "=" padding; "\r\n" follows every `lineLength` alphabet
// characters (padding is not counted). 0 writes one unbroken line.
std::string Base64Encode(const std::string& bytes, uint32_t lineLength);

// Two lower-case hex digits per byte, high nibble first.
std::string HexEncodeLower(const uint8_t* bytes, uint32_t count);

// True only when `text` is exactly 2 x count hex digits (either case). On false
// the content of `out` is meaningless.
bool HexDecode(const std::string& text, uint8_t* out, uint32_t count);

// Hexadecimal as strtoul reads it (blanks, sign, 0x prefix); true when the whole
// text was read, so "" gives true and 0. Values beyond 32 bits give 0xFFFFFFFF.
bool ParseHexU32(const std::string& text, uint32_t& out);

// Decimal unsigned 64-bit value; "+5" is taken and "-1" wraps to the maximum.
// On failure out = 0 and the result is false.
bool ParseU64(const std::string& text, uint64_t& out);

std::string ToString(int32_t value);
std::string ToString(uint32_t value);
std::string ToString(int64_t value);
std::string ToString(uint64_t value);

// Right-aligned in `width` characters, filled with '0' (7, 2 gives "07").
std::string ToStringPadded(int32_t value, int32_t width);

// "1023 B", "1.5 kB", "1.00 MB", "5.000 GB".
std::string FormatByteSize(uint64_t bytes);

// Every `from` replaced by `to`, left to right; inserted text is not searched
// again. An empty `from` returns `source` unchanged.
std::string ReplaceAll(const std::string& source, const std::string& from, const std::string& to);

// A-Z become a-z; every other byte is kept (the result never depends on a locale).
std::string ToLower(const std::string& text);

// Leading and trailing characters that occur in `set` removed.
std::string Trim(const std::string& text, const std::string& set);
// Trim of space, tab, line feed and carriage return.
std::string Trim(const std::string& text);

// `out` becomes the pieces of `text` between separators: "" gives none, "a,b,"
// gives "a", "b", "". With `trim` each piece goes through Trim.
void SplitList(std::vector<std::string>& out, const std::string& text, char separator, bool trim);

// Percent-encoding: letters, digits and $-_.!*'(), are kept; every other byte
// becomes %XX (upper-case hex).
std::string UrlEncode(const std::string& text);

// The XML form of one byte: entities for " & ' < > LF CR, "?" for other control
// bytes, the byte itself otherwise.
std::string XmlEscapeChar(uint8_t c);

// A UTF-8 text made safe for XML element or attribute text. Broken, overlong or
// out-of-range sequences, surrogates and the non-characters U+FFFE and U+FFFF
// become "?"; stray continuation bytes are dropped.
std::string XmlEscapeText(const std::string& text);

// Conversions between wide texts (UTF-32 here) and a code page. Invalid input is
// replaced by U+FFFD (to wide) or by the code page's substitute (to narrow). An
// empty text gives an empty result; otherwise an unknown code page throws
// Kel::Exception with an empty message.
std::string WideToNarrow(const std::wstring& text, uint32_t codePage);
std::wstring NarrowToWide(const std::string& text, uint32_t codePage);

// Turns a text kept in scrambled form into plain text; the same call scrambles.
std::string DescrambleString(const std::string& stored, uint8_t seed);
