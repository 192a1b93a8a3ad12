// LanguageTable.cpp: the language rows and lookups.
#include "config/LanguageTable.h"

#include "config/RegistrySettings.h"
#include "platform/ThreadLocale.h"

// Only ids 1 to 4 pass. The Portuguese (7) and Swedish (8) rows fail this test, so
// ChooseUiLanguage passes over them even when they are stored or matched.
bool LanguageInfo::IsSupported() const { return id >= 1 && id <= 4; }

// The table is built on the first call; C++ makes the construction of a function-local static
// thread-safe, and nothing changes the vector afterwards.
const std::vector<LanguageInfo>& LanguageTable::Get() {
  static const std::vector<LanguageInfo> table = {
      {1, "English", "English", "EN", "ENG", "en-US", 0x409},
      {2, "French", "Fran\u00E7ais", "FR", "FRA", "fr-FR", 0x40C},
      {3, "German", "Deutsch", "DE", "DEU", "de-DE", 0x407},
      {4, "Spanish", "Espa\u00F1ol", "ES", "SPA", "es-ES", 0x40A},
      // The spelling of this native name is the product's own.
      {7, "Portuguese", "Portug\u00EAs", "PT", "POR", "pt-BR", 0x416},
      {8, "Swedish", "Svenska", "SV", "SWE", "sv-SE", 0x41D},
  };
  return table;
}

LanguageInfo LanguageTable::FindById(uint32_t id) {
  for (const auto& row : Get()) {
    if (row.id == id) return row;
  }
  return LanguageInfo();
}

LanguageInfo LanguageTable::FindByLcid(uint16_t lcid) {
  const auto& table = Get();
  for (const auto& row : table) {
    if ((row.lcid & 0xFFFF) == lcid) return row;
  }
  // For example, thread LCID 0x0411 matches no row, so the Swedish row (id 8) comes back. It is
  // unsupported, so ChooseUiLanguage moves on to English.
  return table.empty() ? LanguageInfo() : table.back();
}

// For example, storedId 0 (the setting's default) gives the empty row, which fails IsSupported.
// Thread LCID 0x040C then selects French (id 2).
LanguageInfo LanguageTable::ChooseUiLanguage(uint32_t storedId, uint16_t threadLcid) {
  LanguageInfo language = FindById(storedId);
  if (language.IsSupported()) return language;
  language = FindByLcid(threadLcid);
  if (language.IsSupported()) return language;
  return FindById(1);
}

LanguageInfo LanguageTable::ChooseUiLanguage() {
  return ChooseUiLanguage(GetRegistryDword(Kel::Settings::Language),
                          static_cast<uint16_t>(Kel::Sys::GetThreadLocale() & 0xFFFF));
}
