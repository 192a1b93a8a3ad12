// UserLocale.cpp: locale codes from the environment's locale name.
#include "platform/UserLocale.h"

#include <cstdlib>

namespace Kel::Sys {
namespace {

// The longest code the system's locale query hands out.
constexpr size_t kMaxCodeLength = 9;

// Returns the code only when it has 1 to 9 ASCII letters, otherwise "". Case is kept, so "DE"
// stays "DE".
std::string CheckedCode(const std::string& code) {
  if (code.empty() || code.size() > kMaxCodeLength) return {};
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
  }
  return code;
}

}  // namespace

LocaleCodes LocaleCodesFromName(const std::string& name) {
  // Without a "." or "@", npos keeps the whole name; "de_DE.UTF-8@euro" gives "de_DE".
  const std::string base = name.substr(0, name.find_first_of(".@"));
  if (base == "C" || base == "POSIX") return {};
  const size_t separator = base.find('_');
  LocaleCodes codes;
  codes.language = CheckedCode(base.substr(0, separator));
  // "de_DE" splits at index 2 into "de" and "DE". A name without "_" keeps the whole base as the
  // language and leaves the country empty.
  if (separator != std::string::npos) codes.country = CheckedCode(base.substr(separator + 1));
  return codes;
}

LocaleCodes GetUserDefaultLocaleCodes() {
  // The first set, non-empty variable decides, even when it is "C"; later variables are then not
  // read.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* name = std::getenv(variable);
    if (name != nullptr && *name != '\0') return LocaleCodesFromName(name);
  }
  return {};
}

}  // namespace Kel::Sys
