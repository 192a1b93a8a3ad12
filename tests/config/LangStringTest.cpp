// The string tables: four complete languages, and lookups in the thread's
// language with English as the fallback.
#include "config/LangString.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <thread>

#include "platform/ThreadLocale.h"
#include "tests/support/TestSupport.h"

namespace {

// The four language codes that every string id must have a text in; this order is used only to
// walk through them.
const uint16_t kLanguages[] = {kLangEnglish, kLangGerman, kLangSpanish, kLangFrench};

// printf conversions, "|" field separators and "&" accelerators, in order.
std::string Markers(const std::string& text) {
  // Matches a percent sign with optional flag, width and precision characters and one letter, or a
  // literal "|", or a literal "&".
  static const std::regex kMarker("%[-+ #0-9.]*[a-zA-Z]|\\||&");
  std::string markers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kMarker);
       it != std::sregex_iterator(); ++it) {
    // Each marker is followed by one space, so comparing two results compares both the order and
    // the count. For example, "Downloading %s|&Cancel" gives "%s | & ", and a text without markers
    // gives "".
    markers += it->str() + " ";
  }
  return markers;
}

// Each adjacent pair must be strictly increasing by language and then by id, which also rules out
// two rows with the same pair.
TEST(LangStringTest, TableIsSortedAndHasNoDuplicates) {
  // An empty table has to stop here, because with begin equal to end the loop test e + 1 != end
  // would never be false.
  ASSERT_NE(LangStringTableBegin(), LangStringTableEnd());
  for (const auto* e = LangStringTableBegin(); e + 1 != LangStringTableEnd(); ++e) {
    const auto* next = e + 1;
    EXPECT_TRUE(e->language < next->language ||
                (e->language == next->language && e->id < next->id))
        << e->language << "/" << e->id;
  }
}

TEST(LangStringTest, EveryIdHasTextsInAllFourLanguagesWithMatchingMarkers) {
  std::map<uint16_t, std::map<uint16_t, std::string>> byLanguage;
  // Rows are grouped into language, then id, then text.
  for (const auto* e = LangStringTableBegin(); e != LangStringTableEnd(); ++e) {
    byLanguage[e->language][e->id] = e->text;
  }
  // The table must hold exactly four distinct language codes.
  ASSERT_EQ(byLanguage.size(), 4u);
  // Ids are collected from every language, so an id that appears only in French is still checked
  // against English.
  std::set<uint16_t> ids;
  for (const auto& [language, texts] : byLanguage) {
    for (const auto& [id, text] : texts) ids.insert(id);
  }
  for (uint16_t id : ids) {
    // operator[] inserts an empty string for an id that has no row, so a missing text shows up as
    // an empty-text failure instead of being skipped.
    const std::string english = byLanguage[kLangEnglish][id];
    EXPECT_FALSE(english.empty()) << id;
    for (uint16_t language : kLanguages) {
      const std::string& text = byLanguage[language][id];
      EXPECT_FALSE(text.empty()) << language << "/" << id;
      // A translation may reword the text but must keep the same markers in the same order. For
      // example, "Téléchargement de %s" and "%s wird heruntergeladen" both give "%s ".
      EXPECT_EQ(Markers(text), Markers(english)) << language << "/" << id << ": " << text;
    }
  }
}

// Each text is valid UTF-8 that the single-byte Windows code page could
// show, checked by Python's own codecs.
TEST(LangStringTest, TextsAreUtf8InTheWesternRepertoire) {
  // Each record is "language/id", a tab and the text, ended by byte 0x1E. The script splits on
  // that byte, drops the empty piece after the last separator and takes the label up to the first
  // tab.
  std::string all;
  for (const auto* e = LangStringTableBegin(); e != LangStringTableEnd(); ++e) {
    all += std::to_string(e->language) + "/" + std::to_string(e->id) + "\t" + e->text + "\x1e";
  }
  const std::string script = R"PY(
import sys
bad = []
for record in sys.stdin.buffer.read().split(b'\x1e')[:-1]:
    label, _, text = record.partition(b'\t')
    try:
        text.decode('utf-8').encode('cp1252')
    except UnicodeError as e:
        bad.append(label.decode() + ' ' + str(e))
print('\n'.join(bad) if bad else 'ok')
)PY";
  // The script prints "ok" only when every text decodes as UTF-8 and re-encodes as cp1252;
  // otherwise it prints one line per failing record.
  EXPECT_EQ(Kel::Test::RunPython(script, {}, all), "ok\n");
}

TEST(LangStringTest, TextsFollowTheThreadLanguage) {
  struct Case {
    uint32_t lcid;
    const char* expected;
  };
  // Only the low 16 bits of the LCID choose the table, and an LCID with no table of its own
  // (Austrian German, Portuguese, Swedish) gives the English text.
  const Case cases[] = {
      {0x409, "Tools"},  {0x407, "Extras"}, {0x40A, "Herramientas"}, {0x40C, "Outils"},
      {0xC07, "Tools"},  // German (Austria) has no table of its own
      {0x416, "Tools"},  {0x41D, "Tools"},
      {0x10407, "Extras"},  // only the low 16 bits count
  };
  for (const auto& c : cases) {
    Kel::Sys::SetThreadLocale(c.lcid);
    EXPECT_EQ(LoadLangString(129), c.expected) << std::hex << c.lcid;
  }
  Kel::Sys::SetThreadLocale(0x40C);
  EXPECT_EQ(LoadLangString(1166), "Téléchargement de %s");
  std::string other;
  // The language is set per thread: German in the second thread gives the German text there and
  // leaves this thread's French untouched, as the next checks show.
  std::thread([&] {
    Kel::Sys::SetThreadLocale(0x407);
    other = LoadLangString(1166);
  }).join();
  EXPECT_EQ(other, "%s wird heruntergeladen");
  EXPECT_EQ(LoadLangString(1166), "Téléchargement de %s");
  // An unknown id gives an empty string, not an English text.
  EXPECT_EQ(LoadLangString(9999), "");
  // An id above 16 bits is not cut down to 129; it matches nothing.
  EXPECT_EQ(LoadLangString(0x10000 + 129), "");  // ids are 16-bit
  // Locale 0 brings back English for the tests that follow.
  Kel::Sys::SetThreadLocale(0);
}

TEST(LangStringTest, MissingOrEmptyTextsFallBackToEnglish) {
  // Cases: 10 is German only, 11 is English only, 12 is empty in German but filled in English, and
  // 13 is empty in English with no other row.
  const LangStringEntry rows[] = {
      {kLangGerman, 10, "nur Deutsch"}, {kLangEnglish, 11, "English only"},
      {kLangGerman, 12, ""},            {kLangEnglish, 12, "empty in German"},
      {kLangEnglish, 13, ""},
  };
  SetLangStringTableForTesting(std::begin(rows), std::end(rows));
  Kel::Sys::SetThreadLocale(0x407);
  EXPECT_EQ(LoadLangString(10), "nur Deutsch");
  EXPECT_EQ(LoadLangString(11), "English only");
  EXPECT_EQ(LoadLangString(12), "empty in German");
  // With the English text also empty, the result is empty.
  EXPECT_EQ(LoadLangString(13), "");
  Kel::Sys::SetThreadLocale(0x409);
  // For an English thread, the German-only id gives "": German is never used as a fallback.
  EXPECT_EQ(LoadLangString(10), "");
  // Null bounds bring back the built-in table, as the last check shows.
  SetLangStringTableForTesting(nullptr, nullptr);
  Kel::Sys::SetThreadLocale(0);
  EXPECT_EQ(LoadLangString(129), "Tools");
}

}  // namespace
