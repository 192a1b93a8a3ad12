// LangString.cpp: lookups in the compiled-in string table.
#include "config/LangString.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/ThreadLocale.h"

namespace {

constexpr LangStringEntry kRows[] = {
#include "res/StringTable.inc"
};

bool EntryLess(const LangStringEntry& a, const LangStringEntry& b) {
  return a.language != b.language ? a.language < b.language : a.id < b.id;
}

std::vector<LangStringEntry> Sorted(const LangStringEntry* begin, const LangStringEntry* end) {
  std::vector<LangStringEntry> sorted(begin, end);
  // Stable, so rows that repeat a (language, id) pair keep their table order, and the lower_bound
  // in FindLangString returns the first of them.
  std::stable_sort(sorted.begin(), sorted.end(), EntryLess);
  return sorted;
}

std::vector<LangStringEntry> g_testRows;
bool g_useTestRows = false;

const std::vector<LangStringEntry>& SortedRows() {
  // Sorted once, on the first call.
  static const std::vector<LangStringEntry> rows = Sorted(std::begin(kRows), std::end(kRows));
  return g_useTestRows ? g_testRows : rows;
}

}  // namespace

const LangStringEntry* LangStringTableBegin() { return SortedRows().data(); }

const LangStringEntry* LangStringTableEnd() {
  return SortedRows().data() + SortedRows().size();
}

const char* FindLangString(uint16_t language, uint32_t id) {
  // No row can hold an id above 0xFFFF, so such ids end here before the 16-bit key is built.
  if (id > 0xFFFF) return nullptr;  // string ids are 16-bit
  const auto& rows = SortedRows();
  const LangStringEntry key{language, static_cast<uint16_t>(id), nullptr};
  auto it = std::lower_bound(rows.begin(), rows.end(), key, EntryLess);
  if (it == rows.end() || it->language != language || it->id != id) return nullptr;
  // A null or empty text counts as missing, so LoadLangString goes on to English.
  if (it->text == nullptr || it->text[0] == '\0') return nullptr;
  return it->text;
}

void SetLangStringTableForTesting(const LangStringEntry* begin, const LangStringEntry* end) {
  // A null begin switches back to the compiled table and empties the test copy.
  g_useTestRows = begin != nullptr;
  g_testRows = g_useTestRows ? Sorted(begin, end) : std::vector<LangStringEntry>();
}

std::string LoadLangString(uint32_t id) {
  // The language is the low 16 bits of the thread locale.
  const auto language = static_cast<uint16_t>(Kel::Sys::GetThreadLocale() & 0xFFFF);
  if (const char* text = FindLangString(language, id)) return text;
  if (const char* text = FindLangString(kLangEnglish, id)) return text;
  return {};
}
