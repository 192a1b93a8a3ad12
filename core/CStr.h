// CStr.h: C strings written into text streams.
//
// Writing a null `const char*` into a stream is undefined; every literal or C
// string that the runtime writes (error texts, crash files) goes through
// Kel::CStr, which writes "<null>" for a null pointer and otherwise behaves as
// a std::string would, so width and fill apply.
#pragma once

#include <ostream>
#include <string_view>

namespace Kel {

struct CStr {
  explicit CStr(const char* text) : text(text) {}
  const char* text;
};

inline std::ostream& operator<<(std::ostream& out, CStr value) {
  return out << std::string_view(value.text != nullptr ? value.text : "<null>");
}

}  // namespace Kel
