// RegistryFile.cpp: parsing and writing the text form of a registry scope.
#include "platform/RegistryFile.h"

#include <cstring>
#include <optional>

namespace Kel::Sys {
namespace {

constexpr const char* kHeaderLine = "; kel-registry 1";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes a byte as "%" plus two upper-case hex digits, e.g. 0x0A becomes "%0A"; Unescape reverses
// it.
void AppendEscaped(std::string& out, unsigned char c) {
  static const char* kDigits = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kDigits[c >> 4]);
  out.push_back(kDigits[c & 15]);
}

// Also escapes "%" itself, so every "%" in the output starts an escape that Unescape can reverse.
bool NeedsEscapeInKeyPath(unsigned char c) { return c == '%' || c == ']' || c < 0x20 || c >= 0x7F; }

// Blanks are escaped too, so the TrimBlanks calls in Parse never eat part of a name or data; "="
// and ":" are escaped so the first "=" of a written line and the first ":" of its data are the
// separators.
bool NeedsEscapeInField(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || std::strchr("%=;#[]:", c) != nullptr;
}

std::string EscapeKeyPath(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (NeedsEscapeInKeyPath(c)) {
      AppendEscaped(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string EscapeField(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (NeedsEscapeInField(c)) {
      AppendEscaped(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Bytes other than "%" pass through; "%" must be followed by two hex digits of either case,
// otherwise the whole text is rejected.
std::optional<std::string> Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // "%" needs two more characters: with text "a%4" (size 3) at i = 1, 1 + 2 >= 3 rejects it.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexDigitValue(text[i + 1]);
    int lo = HexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// An odd length or any non-hex digit rejects the input; an empty text decodes to empty data.
std::optional<std::string> DecodeHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigitValue(text[i]);
    int lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string EncodeHex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// At most 10 digits, accumulated in 64 bits so it cannot wrap; "4294967296" passes the length test
// and is then rejected by the range check. Leading zeros are accepted.
std::optional<uint32_t> ParseDecimalU32(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// "<type>:<data>" into a value; false when the form is not known.
bool DecodeTypedData(const std::string& text, RegistryValue& value) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string type = text.substr(0, colon);
  const std::string body = text.substr(colon + 1);
  if (type == "dword") {
    auto number = ParseDecimalU32(body);
    if (!number) return false;
    value.type = kRegDword;
    value.data.resize(4);
    // Stores the number little-endian: 1000 (0x3E8) becomes the bytes E8 03 00 00.
    for (int i = 0; i < 4; ++i) value.data[i] = static_cast<char>((*number >> (8 * i)) & 0xFF);
    return true;
  }
  if (type == "sz") {
    auto bytes = Unescape(body);
    if (!bytes) return false;
    value.type = kRegSz;
    value.data = *bytes;
    // The NUL dropped when writing is restored, so the data matches what a query returns.
    value.data.push_back('\0');
    return true;
  }
  uint32_t typeNumber = kRegBinary;
  if (type != "hex") {
    // The shortest accepted form is "hex(n)" of six characters; "hex(7)" yields the substring "7",
    // so type 7 with hex data.
    if (type.size() < 6 || type.compare(0, 4, "hex(") != 0 || type.back() != ')') return false;
    auto number = ParseDecimalU32(type.substr(4, type.size() - 5));
    if (!number) return false;
    typeNumber = *number;
  }
  auto bytes = DecodeHex(body);
  if (!bytes) return false;
  value.type = typeNumber;
  value.data = *bytes;
  return true;
}

std::string EncodeTypedData(const RegistryValue& value) {
  // A dword with other than exactly 4 bytes, or an sz without a final NUL, falls through to
  // "hex(<type>):" so its bytes still round-trip.
  if (value.type == kRegDword && value.data.size() == 4) {
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
    return "dword:" + std::to_string(number);
  }
  if (value.type == kRegSz && !value.data.empty() && value.data.back() == '\0') {
    return "sz:" + EscapeField(value.data.substr(0, value.data.size() - 1));
  }
  if (value.type == kRegBinary) return "hex:" + EncodeHex(value.data);
  return "hex(" + std::to_string(value.type) + "):" + EncodeHex(value.data);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool StartsWithKeyPrefix(const std::string& path, const std::string& prefix) {
  // True only when `prefix` names a proper parent: the path must go on with "\" right after it, so
  // "A\B" is under "a" but "AB" is not.
  if (path.size() <= prefix.size() || path[prefix.size()] != '\\') return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(path[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool RegistryNamesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Reads line by line, keeping `current` as the key that the following value lines belong to.
RegistryFile RegistryFile::Parse(const std::string& text) {
  RegistryFile file;
  RegistryKey* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Past the last line pos becomes text.size() + 1, which ends the loop.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blanks are always escaped in what we write, so blanks around a line or
    // around its "=" come from another tool (an INI writer puts " = ").
    line = TrimBlanks(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // "[]" fails the three-character minimum and an empty decoded path is rejected too; both
      // count as bad.
      auto path = line.size() >= 3 && line.back() == ']'
                      ? Unescape(line.substr(1, line.size() - 2))
                      : std::nullopt;
      if (!path || path->empty()) {
        ++file.badLines_;
        // Clearing `current` makes the values after a bad header count as bad instead of landing
        // in the previous key.
        current = nullptr;
        continue;
      }
      // A key header repeated in any letter case reopens the earlier key, so its values merge
      // there and the first spelling of the path is kept.
      current = file.FindKeyMutable(*path);
      if (current == nullptr) {
        file.keys_.push_back(RegistryKey{*path, {}});
        current = &file.keys_.back();
      }
      continue;
    }
    const size_t eq = line.find('=');
    std::optional<std::string> name;
    RegistryValue value;
    // A line without "=" gets an empty name and is counted bad; the short-circuit then keeps
    // substr(eq + 1) from running with eq at npos.
    const std::string rawName = eq == std::string::npos ? std::string() : TrimBlanks(line.substr(0, eq));
    if (current == nullptr || rawName.empty() || !(name = Unescape(rawName)) ||
        !DecodeTypedData(TrimBlanks(line.substr(eq + 1)), value)) {
      ++file.badLines_;
      continue;
    }
    value.name = *name;
    bool replaced = false;
    // A repeated value name overwrites type and data in place, so the last line wins but the first
    // position and spelling stay.
    for (auto& existing : current->values) {
      if (RegistryNamesEqual(existing.name, value.name)) {
        existing.type = value.type;
        existing.data = value.data;
        replaced = true;
        break;
      }
    }
    if (!replaced) current->values.push_back(std::move(value));
  }
  return file;
}

// Writes the header, then each key in list order with its values in insertion order; lines Parse
// counted as bad are not reproduced.
std::string RegistryFile::Format() const {
  std::string out = kHeaderLine;
  out += '\n';
  for (const auto& key : keys_) {
    out += '[';
    out += EscapeKeyPath(key.path);
    out += "]\n";
    for (const auto& value : key.values) {
      out += EscapeField(value.name);
      out += '=';
      out += EncodeTypedData(value);
      out += '\n';
    }
  }
  return out;
}

RegistryKey* RegistryFile::FindKeyMutable(const std::string& path) {
  for (auto& key : keys_) {
    if (RegistryNamesEqual(key.path, path)) return &key;
  }
  return nullptr;
}

const RegistryKey* RegistryFile::FindKey(const std::string& path) const {
  return const_cast<RegistryFile*>(this)->FindKeyMutable(path);
}

bool RegistryFile::KeyExists(const std::string& path) const {
  // The empty path stands for the root and always exists.
  if (path.empty()) return true;
  for (const auto& key : keys_) {
    if (RegistryNamesEqual(key.path, path) || StartsWithKeyPrefix(key.path, path)) return true;
  }
  return false;
}

const RegistryValue* RegistryFile::FindValue(const std::string& path,
                                             const std::string& name) const {
  const RegistryKey* key = FindKey(path);
  if (key == nullptr) return nullptr;
  for (const auto& value : key->values) {
    if (RegistryNamesEqual(value.name, name)) return &value;
  }
  return nullptr;
}

bool RegistryFile::CreateKey(const std::string& path) {
  // Fails also when the path is only a parent of a listed key, and then lists nothing.
  if (KeyExists(path)) return false;
  keys_.push_back(RegistryKey{path, {}});
  return true;
}

void RegistryFile::SetValue(const std::string& path, const std::string& name, uint32_t type,
                            const std::string& data) {
  // An exact match is needed; a key present only as a parent is added as a new listed key at the
  // end.
  RegistryKey* key = FindKeyMutable(path);
  if (key == nullptr) {
    keys_.push_back(RegistryKey{path, {}});
    key = &keys_.back();
  }
  for (auto& value : key->values) {
    if (RegistryNamesEqual(value.name, name)) {
      value.type = type;
      value.data = data;
      return;
    }
  }
  key->values.push_back(RegistryValue{name, type, data});
}

}  // namespace Kel::Sys
