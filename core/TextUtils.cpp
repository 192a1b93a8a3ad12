// TextUtils.cpp: encodings, number texts, trimming and splitting, code-page conversion.
#include "core/TextUtils.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>

#include <boost/lexical_cast.hpp>

#include "core/Exception.h"

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Nibble-to-digit tables: lower case for HexEncodeLower, upper case for the %XX of UrlEncode.
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";
// Unlike IsCSpace, this set leaves vertical tab and form feed in place.
constexpr char kDefaultTrimSet[] = " \t\n\r";
constexpr uint32_t kReplacementChar = 0xFFFD;

// Streams used for number texts never take grouping or digits from a locale.
std::ostringstream ClassicStream() {
  std::ostringstream os;
  // The classic locale has no digit grouping, so 1234567 is written "1234567" whatever the global
  // locale.
  os.imbue(std::locale::classic());
  return os;
}

template <typename T>
std::string DecimalText(T value) {
  std::ostringstream os = ClassicStream();
  os << value;
  return os.str();
}

// Any character that is not a hex digit gives -1, which HexDecode reports as failure.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whitespace set of isspace in the C locale, tested directly so the result does not depend on
// the current locale.
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// LF and CR become character references so they survive attribute-value normalisation; tab is kept
// as it is.
void AppendXmlEscaped(std::string& out, uint8_t c) {
  switch (c) {
    case '\n': out += "&#10;"; return;
    case '\r': out += "&#13;"; return;
    case '"': out += "&quot;"; return;
    case '&': out += "&amp;"; return;
    case '\'': out += "&apos;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '\t': out += '\t'; return;
    default: break;
  }
  // Other controls below 0x20 are not allowed in XML 1.0 even as references, so they become '?';
  // bytes from 0x7F up pass through.
  if (c < 0x20) {
    out += '?';
  } else {
    out += static_cast<char>(c);
  }
}

// A complete lead-plus-continuations sequence that XML can carry: the shortest
// form of a scalar value that is not a surrogate, not above U+10FFFF and not one
// of the non-characters U+FFFE and U+FFFF.
bool IsXmlSafeSequence(const uint8_t* seq, int length) {
  uint32_t cp = 0;
  uint32_t minimum = 0;
  // The lead gives 5, 4 or 3 payload bits for lengths 2, 3 and 4, and each continuation byte 6
  // more.
  if (length == 2) {
    cp = seq[0] & 0x1Fu;
    minimum = 0x80;
  } else if (length == 3) {
    cp = seq[0] & 0x0Fu;
    minimum = 0x800;
  } else {
    cp = seq[0] & 0x07u;
    minimum = 0x10000;
  }
  for (int i = 1; i < length; ++i) cp = (cp << 6) | (seq[i] & 0x3Fu);
  // Below the minimum is an overlong form: C0 80 decodes to 0, under 0x80, and is refused; F4 90
  // 80 80 gives 0x110000, above the range.
  if (cp < minimum || cp > 0x10FFFF) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so U+FFFD is written instead.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  // One to four bytes by range: U+00E9 gives C3 A9, U+20AC gives E2 82 AC.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes UTF-8; each maximal ill-formed part becomes one U+FFFD and the byte
// that ended it starts the next character, so no valid character is lost.
std::wstring DecodeUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      out += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    // low and high bound only the second byte, narrowed where the lead alone would let in overlong
    // forms, surrogates or values above U+10FFFF.
    int length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0Fu;
      // E0 needs A0..BF next, else the form is overlong; ED needs 80..9F, else the value is a
      // surrogate.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07u;
      // F0 needs 90..BF, else the form is overlong; F4 needs 80..8F, else the value is above
      // U+10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += static_cast<wchar_t>(kReplacementChar);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < length; ++k, ++j) {
      const uint8_t b = j < n ? static_cast<uint8_t>(text[j]) : 0;
      if (j >= n || b < low || b > high) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3Fu);
      // Later continuation bytes take the full 80..BF range.
      low = 0x80;
      high = 0xBF;
    }
    out += static_cast<wchar_t>(complete ? cp : kReplacementChar);
    // On a break j still points at the offending byte, so it is decoded next: E2 82 41 gives
    // U+FFFD then 'A'.
    i = j;
  }
  return out;
}

std::string EncodeUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) AppendUtf8(out, static_cast<uint32_t>(wc));
  return out;
}

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. The five bytes that the
// code page leaves undefined map to the control characters of the same value.
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

std::wstring DecodeCp1252(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (char ch : text) {
    const uint8_t b = static_cast<uint8_t>(ch);
    // Bytes 80..9F go through the table (0x80 gives U+20AC); every other byte becomes the code
    // point of the same value.
    out += static_cast<wchar_t>(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
  }
  return out;
}

std::string EncodeCp1252(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    const uint32_t cp = static_cast<uint32_t>(wc);
    char byte = '?';
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      byte = static_cast<char>(cp);
    } else {
      // A linear search of the 32 entries: U+20AC is found at index 0 and becomes 0x80; a value
      // not in the table, such as U+0100, becomes '?'.
      for (size_t k = 0; k < kCp1252High.size(); ++k) {
        if (kCp1252High[k] == cp) {
          byte = static_cast<char>(0x80 + k);
          break;
        }
      }
    }
    out += byte;
  }
  return out;
}

}  // namespace

std::string Base64Encode(const std::string& bytes, uint32_t lineLength) {
  const size_t n = bytes.size();
  // Four characters per started group of three bytes: 5 bytes give 8 characters.
  const size_t chars = (n + 2) / 3 * 4;
  std::string out;
  out.reserve(chars + (lineLength != 0 ? chars / lineLength * 2 : 0));
  uint32_t column = 0;
  auto put = [&](uint32_t index) {
    out += kBase64Alphabet[index];
    // A break follows every lineLength-th character, the last included: 3 bytes with lineLength 4
    // end in CR LF.
    if (++column == lineLength) {
      column = 0;
      out += "\r\n";
    }
  };
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t b0 = static_cast<uint8_t>(bytes[i]);
    const uint32_t b1 = static_cast<uint8_t>(bytes[i + 1]);
    const uint32_t b2 = static_cast<uint8_t>(bytes[i + 2]);
    // 'Man' (4D 61 6E) gives the indices 19, 22, 5 and 46, that is "TWFu".
    put(b0 >> 2);
    put(((b0 & 3) << 4) + (b1 >> 4));
    put(((b1 & 15) << 2) + (b2 >> 6));
    put(b2 & 63);
  }
  const size_t rest = n - i;
  // One leftover byte gives two characters and "==", two give three and "="; 'M' gives "TQ==". The
  // padding does not go through put, so it adds no line break.
  if (rest > 0) {
    const uint32_t b0 = static_cast<uint8_t>(bytes[i]);
    const uint32_t b1 = rest > 1 ? static_cast<uint8_t>(bytes[i + 1]) : 0;
    put(b0 >> 2);
    put(((b0 & 3) << 4) + (b1 >> 4));
    if (rest > 1) put((b1 & 15) << 2);
    out.append(3 - rest, '=');
  }
  return out;
}

std::string HexEncodeLower(const uint8_t* bytes, uint32_t count) {
  std::string out(static_cast<size_t>(count) * 2, '\0');
  for (uint32_t i = 0; i < count; ++i) {
    out[2 * static_cast<size_t>(i)] = kHexLower[bytes[i] >> 4];
    out[2 * static_cast<size_t>(i) + 1] = kHexLower[bytes[i] & 15];
  }
  return out;
}

bool HexDecode(const std::string& text, uint8_t* out, uint32_t count) {
  // A length other than twice count fails before anything is written.
  if (text.size() != static_cast<size_t>(count) * 2) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const int high = HexDigitValue(text[2 * static_cast<size_t>(i)]);
    const int low = HexDigitValue(text[2 * static_cast<size_t>(i) + 1]);
    out[i] = static_cast<uint8_t>(((high & 15) << 4) | (low & 15));
    if (high < 0 || low < 0) return false;
  }
  return true;
}

bool ParseHexU32(const std::string& text, uint32_t& out) {
  // strtoul stops at a NUL byte; such a text is not read whole anyway.
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoul sets errno only on overflow, so it is cleared first.
  errno = 0;
  const unsigned long value = std::strtoul(begin, &end, 16);
  const bool overflow = errno == ERANGE;
  errno = 0;

  // unsigned long is 64 bits wide here: reproduce the 32-bit reading, where a
  // magnitude beyond 32 bits saturates and a sign negates modulo 2^32.
  size_t signPos = 0;
  while (signPos < text.size() && IsCSpace(text[signPos])) ++signPos;
  // "-1" reads as ULONG_MAX; its negation 1 fits in 32 bits, so out becomes 0xFFFFFFFF as on a
  // 32-bit build.
  const bool negative = signPos < text.size() && text[signPos] == '-';
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : value;
  // "100000000" (2^32) has magnitude 2^32 and so saturates to 0xFFFFFFFF; so does "-100000000".
  if (overflow || magnitude > 0xFFFFFFFFu) {
    out = 0xFFFFFFFFu;
  } else {
    out = static_cast<uint32_t>(value);
  }
  // True only when parsing stopped at the end: "" and "1" give true, "1 " and "zz" give false.
  return end == begin + text.size();
}

bool ParseU64(const std::string& text, uint64_t& out) {
  uint64_t value = 0;
  if (!boost::conversion::try_lexical_convert(text, value)) {
    out = 0;
    return false;
  }
  out = value;
  return true;
}

std::string ToString(int32_t value) { return DecimalText(value); }
std::string ToString(uint32_t value) { return DecimalText(value); }
std::string ToString(int64_t value) { return DecimalText(value); }
std::string ToString(uint64_t value) { return DecimalText(value); }

std::string ToStringPadded(int32_t value, int32_t width) {
  std::ostringstream os = ClassicStream();
  // The fill goes before the sign, so -7 with width 3 gives "0-7"; a longer number is not cut, so
  // 123 with width 2 stays "123".
  os << std::setw(width) << std::setfill('0') << value;
  return os.str();
}

std::string FormatByteSize(uint64_t bytes) {
  std::ostringstream os = ClassicStream();
  // The value goes through single precision, so texts match what users have
  // always been shown (1,048,575 is "1024.0 kB").
  const float size = static_cast<float>(static_cast<double>(bytes));
  // Below 1024 the exact integer is printed, without the float.
  if (bytes < 1024) {
    os << bytes << " B";
  } else if (bytes < 1048576) {
    // 0x1p-10f is 1/1024, so 1536 bytes give 1.5 and "1.5 kB"; 0x1p-20f and 0x1p-30f scale to MiB
    // and GiB.
    os << std::fixed << std::setprecision(1) << size * 0x1p-10f << " kB";
  } else if (bytes < 1073741824) {
    os << std::fixed << std::setprecision(2) << size * 0x1p-20f << " MB";
  } else {
    os << std::fixed << std::setprecision(3) << size * 0x1p-30f << " GB";
  }
  return os.str();
}

std::string ReplaceAll(const std::string& source, const std::string& from, const std::string& to) {
  if (from.empty()) return source;
  std::string out;
  out.reserve(source.size());
  size_t pos = 0;
  for (;;) {
    const size_t hit = source.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(source, pos, hit - pos);
    out += to;
    // The search resumes after the match, so matches do not overlap: "aaa" with "aa" replaced by
    // "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(source, pos, std::string::npos);
  return out;
}

std::string ToLower(const std::string& text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change, so bytes of UTF-8 sequences pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Trim(const std::string& text, const std::string& set) {
  const size_t first = text.find_first_not_of(set);
  // An empty text or one made only of set characters trims to "".
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::string Trim(const std::string& text) { return Trim(text, kDefaultTrimSet); }

void SplitList(std::vector<std::string>& out, const std::string& text, char separator, bool trim) {
  out.clear();
  if (text.empty()) return;
  size_t start = 0;
  for (;;) {
    const size_t stop = text.find(separator, start);
    // Each piece is cut before it is trimmed, so "a , b" with trim gives "a" and "b".
    std::string token = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    out.push_back(trim ? Trim(token) : std::move(token));
    if (stop == std::string::npos) break;
    start = stop + 1;
  }
}

std::string UrlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const uint8_t c = static_cast<uint8_t>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '$' || c == '-' || c == '_' || c == '.' || c == '!' || c == '*' ||
                      c == '\'' || c == '(' || c == ')' || c == ',';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
  return out;
}

std::string XmlEscapeChar(uint8_t c) {
  std::string out;
  AppendXmlEscaped(out, c);
  return out;
}

std::string XmlEscapeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  uint8_t seq[4] = {};
  int length = 0;   // bytes the open sequence will have
  int filled = 0;   // bytes of it seen so far
  bool broken = false;
  for (char ch : text) {
    const uint8_t c = static_cast<uint8_t>(ch);
    // filled == length means no sequence is open; both start at 0.
    if (filled == length) {
      if (c < 0x80) {
        AppendXmlEscaped(out, c);
        continue;
      }
      // C0, C1 and F5..F7 are taken as leads here; IsXmlSafeSequence refuses them later as
      // overlong or out of range.
      if (c >= 0xC0 && c <= 0xDF) {
        length = 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
      } else if (c >= 0xF0 && c <= 0xF7) {
        length = 4;
      } else {
        continue;  // stray continuation byte or F8..FF
      }
      seq[0] = c;
      filled = 1;
      broken = false;
      continue;
    }
    // A byte that is not a continuation still fills a slot, so a sequence ends after exactly
    // length bytes.
    seq[filled++] = c;
    if ((c & 0xC0) != 0x80) broken = true;
    if (filled < length) continue;
    if (!broken && IsXmlSafeSequence(seq, length)) {
      out.append(reinterpret_cast<const char*>(seq), static_cast<size_t>(length));
    } else {
      out += '?';
      // Plain characters that broke the sequence are kept; other bytes of it go.
      if (broken) {
        // Only bytes below 0x7F come back, escaped: C3 41 gives "?A", while a lead byte that broke
        // the sequence is dropped.
        for (int i = 1; i < length; ++i) {
          if (seq[i] < 0x7F) AppendXmlEscaped(out, seq[i]);
        }
      }
    }
    length = 0;
    filled = 0;
  }
  // A text that ends inside a sequence gets one '?' for the unfinished part.
  if (filled != length) out += '?';
  return out;
}

std::string WideToNarrow(const std::wstring& text, uint32_t codePage) {
  if (text.empty()) return {};
  switch (codePage) {
    // The process code page is UTF-8 here, so both take the same encoder.
    case kCodePageProcess:
    case kCodePageUtf8:
      return EncodeUtf8(text);
    case kCodePageWindows1252:
      return EncodeCp1252(text);
    default:
      throw Kel::Exception("");
  }
}

std::wstring NarrowToWide(const std::string& text, uint32_t codePage) {
  if (text.empty()) return {};
  switch (codePage) {
    case kCodePageProcess:
    case kCodePageUtf8:
      return DecodeUtf8(text);
    case kCodePageWindows1252:
      return DecodeCp1252(text);
    default:
      throw Kel::Exception("");
  }
}

std::string DescrambleString(const std::string& stored, uint8_t seed) {
  std::string out(stored.size(), '\0');
  // The key starts at the length times 251 plus the seed, modulo 256: 3 bytes with seed 0 give
  // 753, that is 241.
  uint8_t key = static_cast<uint8_t>(stored.size() * 251u + seed);
  for (size_t i = 0; i < stored.size(); ++i) {
    out[i] = static_cast<char>(static_cast<uint8_t>(stored[i]) ^ key);
    // Each byte is XORed with a key that drops by 5 per byte, wrapping below 0: 241, 236, 231.
    key = static_cast<uint8_t>(key - 5);
  }
  return out;
}
