// LanguageTable.h: the client languages, their codes, and the choice of the
// user-interface language.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LanguageInfo {
  uint32_t id = 0;          // the value of the registry setting Language
  std::string englishName;
  std::string nativeName;   // UTF-8
  std::string code2;
  std::string code3;
  std::string culture;
  uint32_t lcid = 1033;     // lookups compare its low 16 bits

  // The launcher's own interface speaks ids 1 to 4 only.
  bool IsSupported() const;
};

class LanguageTable {
 public:
  // en-US, fr-FR, de-DE, es-ES, pt-BR, sv-SE, in that order.
  static const std::vector<LanguageInfo>& Get();
  // The row with that id; the empty row (id 0, LCID 1033) when there is none.
  static LanguageInfo FindById(uint32_t id);
  // The first row with that LCID; the last row when none matches (the empty
  // row only for an empty table).
  static LanguageInfo FindByLcid(uint16_t lcid);

  // The interface language: the stored id when supported, else the thread
  // language's row when supported, else English.
  static LanguageInfo ChooseUiLanguage(uint32_t storedId, uint16_t threadLcid);
  // The same with the setting Language and the calling thread's language.
  static LanguageInfo ChooseUiLanguage();
};
