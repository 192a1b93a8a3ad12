// The per-thread language and its default from the environment.
#include "platform/ThreadLocale.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

// Region, encoding and modifier suffixes do not change the expected value: de_DE.UTF-8,
// de_AT.UTF-8 and de@euro all expect 0x407. C, POSIX, C.UTF-8, nl_NL, the empty string and null
// all expect the same fallback, 0x409.
TEST(ThreadLocaleTest, LocaleNamesMapToLcids) {
  struct Case {
    const char* name;
    uint32_t lcid;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", 0x407}, {"de_AT.UTF-8", 0x407}, {"fr_CA", 0x40C}, {"es", 0x40A},
      {"pt_BR.utf8", 0x416},  {"sv_SE", 0x41D},       {"ja_JP.UTF-8", 0x411},
      {"EN_gb", 0x409},       {"C", 0x409},           {"POSIX", 0x409},
      {"C.UTF-8", 0x409},     {"nl_NL", 0x409},       {"", 0x409},
      {"de@euro", 0x407},     {nullptr, 0x409},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LcidFromLocaleName(c.name), c.lcid) << (c.name ? c.name : "(null)");
  }
}

// Setting 0 is expected to drop this thread's own choice, so the reading goes back to the initial
// value. The other thread never sees 0x407.
TEST(ThreadLocaleTest, EachThreadHasItsOwn) {
  const uint32_t initial = GetThreadLocale();
  SetThreadLocale(0x407);
  EXPECT_EQ(GetThreadLocale(), 0x407u);
  uint32_t seenByOther = 0;
  std::thread([&] { seenByOther = GetThreadLocale(); }).join();
  EXPECT_EQ(seenByOther, initial);
  SetThreadLocale(0);
  EXPECT_EQ(GetThreadLocale(), initial);
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty value counts as unset. "C" in
// LC_ALL still gives 409 even when LANG names another language. The child prints the result in
// lowercase hexadecimal.
TEST(ThreadLocaleTest, ProcessDefaultComesFromTheEnvironment) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {"", "", "fr_FR.UTF-8", "40c"},
      {"", "es_ES", "fr_FR.UTF-8", "40a"},
      {"de_DE", "es_ES", "fr_FR", "407"},
      {"", "", "", "409"},
      {"C", "", "de_DE", "409"},
  };
  for (const auto& c : cases) {
    Kel::Test::ChildOptions options;
    options.env = {{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
    // The default belongs to the process, so each case runs the scenario in a child process with
    // its own environment.
    auto r = Kel::Test::RunScenario({"thread_locale"}, options);
    EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.lcAll << "|" << c.lcMessages << "|"
                                                     << c.lang;
  }
}

}  // namespace
}  // namespace Kel::Sys
