// The language table against Python's Windows locale map, lookups, and the
// choice of the interface language.
#include "config/LanguageTable.h"

#include <gtest/gtest.h>

#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "platform/RegistryStore.h"
#include "platform/ThreadLocale.h"
#include "tests/support/TestSupport.h"

namespace {

// The table's cultures must equal Python's LCID names, and its native names must equal the cp1252
// spellings, in the same row order as the script's LCIDs.
TEST(LanguageTableTest, RowsMatchWindowsLocaleNamesAndNativeSpellings) {
  // Python's table of Windows LCIDs, and the cp1252 bytes the native names
  // were written in, decoded by Python.
  const std::string script = R"PY(
import locale, sys
for lcid in (0x409, 0x40C, 0x407, 0x40A, 0x416, 0x41D):
    print(locale.windows_locale[lcid])
sys.stdout.buffer.write(b'English\nFran\xe7ais\nDeutsch\nEspa\xf1ol\nPortug\xeas\nSvenska\n'
                        .decode('cp1252').encode('utf-8'))
)PY";
  std::string expected;
  std::string natives;
  // The loop turns "en-US" into "en_US" by replacing the third character, which is the form
  // Python's windows_locale uses. This assumes every culture has at least three characters.
  for (const auto& row : LanguageTable::Get()) {
    std::string culture = row.culture;
    culture[2] = '_';
    expected += culture + "\n";
    natives += row.nativeName + "\n";
  }
  // The script's output is the six locale names followed by the six native names, so both halves
  // depend on the table order.
  EXPECT_EQ(Kel::Test::RunPython(script), expected + natives);

  struct Row {
    uint32_t id;
    const char* english;
    const char* code2;
    const char* code3;
    uint32_t lcid;
    bool supported;
  };
  // Ids 5 and 6 do not appear; Portuguese and Swedish are listed but not supported.
  const Row rows[] = {{1, "English", "EN", "ENG", 0x409, true},
                      {2, "French", "FR", "FRA", 0x40C, true},
                      {3, "German", "DE", "DEU", 0x407, true},
                      {4, "Spanish", "ES", "SPA", 0x40A, true},
                      {7, "Portuguese", "PT", "POR", 0x416, false},
                      {8, "Swedish", "SV", "SWE", 0x41D, false}};
  const auto& table = LanguageTable::Get();
  ASSERT_EQ(table.size(), std::size(rows));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].id, rows[i].id);
    EXPECT_EQ(table[i].englishName, rows[i].english);
    EXPECT_EQ(table[i].code2, rows[i].code2);
    EXPECT_EQ(table[i].code3, rows[i].code3);
    EXPECT_EQ(table[i].lcid, rows[i].lcid);
    EXPECT_EQ(table[i].IsSupported(), rows[i].supported);
  }
}

TEST(LanguageTableTest, LookupsAndTheirFallbacks) {
  struct ById {
    uint32_t id;
    uint32_t expectedId;
  };
  // Any id not in the table (0, 5, 6, 9) gives the empty row, whose id is 0.
  for (const ById& c : {ById{1, 1}, ById{4, 4}, ById{5, 0}, ById{6, 0}, ById{0, 0}, ById{9, 0}}) {
    EXPECT_EQ(LanguageTable::FindById(c.id).id, c.expectedId) << c.id;
  }
  // The row returned when nothing is found has LCID 1033 (0x409), no names and no culture, and is
  // not supported.
  const LanguageInfo empty = LanguageTable::FindById(5);
  EXPECT_EQ(empty.lcid, 1033u);
  EXPECT_TRUE(empty.englishName.empty() && empty.nativeName.empty() && empty.culture.empty());
  EXPECT_FALSE(empty.IsSupported());

  struct ByLcid {
    uint16_t lcid;
    const char* culture;
  };
  // An LCID not in the table (Japanese, Austrian German, 0) gives the last row, Swedish, not
  // English.
  for (const ByLcid& c : {ByLcid{0x409, "en-US"}, ByLcid{0x40C, "fr-FR"}, ByLcid{0x416, "pt-BR"},
                          ByLcid{0x411, "sv-SE"}, ByLcid{0xC07, "sv-SE"}, ByLcid{0, "sv-SE"}}) {
    EXPECT_EQ(LanguageTable::FindByLcid(c.lcid).culture, c.culture) << c.lcid;
  }
}

TEST(LanguageTableTest, InterfaceLanguageChoice) {
  struct Case {
    uint32_t stored;
    uint16_t threadLcid;
    uint32_t expectedId;
  };
  // The stored id is used when its row is supported; otherwise the thread LCID's row is used when
  // supported; otherwise English. For example, stored 0 with 0x411 gives Swedish, which is
  // unsupported, so the result is id 1.
  const Case cases[] = {
      {3, 0x40C, 3},  // a supported stored language wins
      {0, 0x40C, 2},  // nothing stored: the thread's language
      {0, 0x416, 1},  // Portuguese is not supported: English
      {0, 0x411, 1},  // unknown LCID gives Swedish, not supported: English
      {7, 0x40A, 4},  // stored but unsupported: the thread's language
      {5, 0x407, 3},
      {8, 0x41D, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageTable::ChooseUiLanguage(c.stored, c.threadLcid).id, c.expectedId)
        << c.stored << " " << c.threadLcid;
  }

  Kel::Test::TempDir dir;
  // The settings are pointed at empty files in a temporary folder, so at first no Language value
  // is stored.
  Kel::Sys::RegistryStore::SetFilesForTesting(dir.Str() + "/u.ini", dir.Str() + "/m.ini");
  SetSiteNameForTesting("");
  Kel::Sys::SetThreadLocale(0x407);
  // With nothing stored, the German thread locale gives id 3.
  EXPECT_EQ(LanguageTable::ChooseUiLanguage().id, 3u);
  SetRegistryDword(Kel::Settings::Language, 4);
  // A stored supported language (Spanish, 4) wins over the thread's German.
  EXPECT_EQ(LanguageTable::ChooseUiLanguage().id, 4u);
  Kel::Sys::SetThreadLocale(0);
  // Empty paths bring back the default settings files.
  Kel::Sys::RegistryStore::SetFilesForTesting("", "");
}

}  // namespace
