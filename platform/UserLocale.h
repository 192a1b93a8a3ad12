// UserLocale.h: the user's default locale as ISO 639 language and ISO 3166
// country codes, the pair a language tag such as "de-DE" is made of.
//
// The locale name is the first of LC_ALL, LC_MESSAGES and LANG that is set and
// not empty, as for messages; its codeset (".UTF-8") and modifier ("@euro")
// are dropped, and the rest is split at "_". The process locale is never
// changed.
#pragma once

#include <string>

namespace Kel::Sys {

struct LocaleCodes {
  std::string language;  // "de"; "" when unknown
  std::string country;   // "DE"; "" when unknown
};

LocaleCodes GetUserDefaultLocaleCodes();

// The codes of one POSIX locale name ("de_DE.UTF-8", "en", "C"). A part that
// is missing, empty, longer than 9 characters or not all ASCII letters is "";
// "C" and "POSIX" give two empty parts.
LocaleCodes LocaleCodesFromName(const std::string& name);

}  // namespace Kel::Sys
