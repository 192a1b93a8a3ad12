// Locale codes from POSIX locale names and from the environment.
#include "platform/UserLocale.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

using Kel::Sys::LocaleCodesFromName;

// The language stops at '_', '.' or '@' and is kept only when it is letters and at most nine of
// them. So x1 and the ten-letter abcdefghij give an empty language, while the country is still
// taken.
TEST(UserLocaleTest, NamesGiveLanguageAndCountry) {
  struct Case {
    const char* name;
    const char* language;
    const char* country;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "de", "DE"},   {"pt_BR", "pt", "BR"},       {"sr_RS@latin", "sr", "RS"},
      {"en", "en", ""},              {"fr.UTF-8", "fr", ""},      {"C", "", ""},
      {"C.UTF-8", "", ""},           {"POSIX", "", ""},           {"", "", ""},
      {"x1_DE", "", "DE"},           {"de_", "de", ""},           {"abcdefghij_DE", "", "DE"},
      {"abcdefghi_DE", "abcdefghi", "DE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Kel::Sys::LocaleCodes codes = LocaleCodesFromName(c.name);
    EXPECT_EQ(codes.language, c.language);
    EXPECT_EQ(codes.country, c.country);
  }
}

// LC_ALL is set but empty, so it counts as unset and LC_MESSAGES decides, giving "sv".
TEST(UserLocaleTest, FirstSetVariableWins) {
  Kel::Test::ScopedEnv all("LC_ALL", std::string());
  Kel::Test::ScopedEnv messages("LC_MESSAGES", std::string("sv_SE.UTF-8"));
  Kel::Test::ScopedEnv lang("LANG", std::string("ja_JP.UTF-8"));
  EXPECT_EQ(Kel::Sys::GetUserDefaultLocaleCodes().language, "sv");
  {
    // A non-empty LC_ALL overrides both of the others, giving "MX", until this scope ends.
    Kel::Test::ScopedEnv overriding("LC_ALL", std::string("es_MX"));
    EXPECT_EQ(Kel::Sys::GetUserDefaultLocaleCodes().country, "MX");
  }
  // With LC_MESSAGES unset, LANG decides. Once LANG is unset too, no variable gives a name and the
  // language is empty.
  Kel::Test::ScopedEnv noMessages("LC_MESSAGES", std::nullopt);
  EXPECT_EQ(Kel::Sys::GetUserDefaultLocaleCodes().language, "ja");
  Kel::Test::ScopedEnv noLang("LANG", std::nullopt);
  EXPECT_EQ(Kel::Sys::GetUserDefaultLocaleCodes().language, "");
}

}  // namespace
