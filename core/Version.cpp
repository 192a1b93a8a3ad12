// Version.cpp: the version grammar, text and packing.
#include "core/Version.h"

#include <locale>
#include <sstream>

namespace {

// [+-]digits within the signed 32-bit range, from `pos`; returns the position
// after it, or npos.
size_t ParsePart(const std::string& text, size_t pos, uint32_t& field) {
  // An optional leading sign is consumed before the digits; only '-' makes the value negative.
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const size_t first = pos;
  int64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + (text[pos] - '0');
    // The cap ends the loop before int64 could overflow on a long run of digits, yet still admits
    // 2147483648, the magnitude of the smallest negative value.
    if (value > 2147483648LL) return std::string::npos;
  }
  // A sign with no digits after it, or no digits at all, fails.
  if (pos == first) return std::string::npos;
  if (negative) value = -value;
  // Only the positive side is checked here: "-2147483648" passes, "+2147483648" fails.
  if (value > 2147483647LL) return std::string::npos;
  field = static_cast<uint32_t>(value);  // the two's-complement pattern
  return pos;
}

}  // namespace

bool Version::Parse(const std::string& text) {
  uint32_t* const fields[] = {&major_, &minor_, &build_, &revision_};
  uint32_t parsed[4] = {};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') pos = std::string::npos;
      else ++pos;
    }
    if (pos != std::string::npos) pos = ParsePart(text, pos, parsed[i]);
    if (pos == std::string::npos) {
      *this = Version();
      return false;
    }
  }
  // Trailing text, such as a fifth part or a space, fails the parse.
  if (pos != text.size()) {
    *this = Version();
    return false;
  }
  // Parts reach the members only after the whole text has matched.
  for (int i = 0; i < 4; ++i) *fields[i] = parsed[i];
  return true;
}

bool Version::FromFile(const std::string& /*path*/) { return false; }

std::string Version::ToString() const {
  std::stringstream text;
  text.imbue(std::locale::classic());
  text << major_ << '.' << minor_ << '.' << build_ << '.' << revision_;
  return text.str();
}

uint64_t Version::ToUInt64() const {
  // Shifts happen in 32 bits. Major 1, minor 2 and build 3 give 0x00010203. A minor above 255
  // spills into major's bits, and bits of major above the low 16 are shifted out.
  const uint32_t high = ((major_ << 8 | minor_) << 8) | build_;
  return static_cast<uint64_t>(high) << 32 | revision_;
}
