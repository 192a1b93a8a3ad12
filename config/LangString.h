// LangString.h: user-interface texts in the calling thread's language.
#pragma once

#include <cstdint>
#include <string>

// Resource languages that carry a string table.
inline constexpr uint16_t kLangEnglish = 1033;
inline constexpr uint16_t kLangGerman = 1031;
inline constexpr uint16_t kLangSpanish = 1034;
inline constexpr uint16_t kLangFrench = 1036;

// The text of string `id` (UTF-8) in the thread's language (the low 16 bits
// of its LCID), else in English, else "". An empty text counts as missing.
std::string LoadLangString(uint32_t id);

struct LangStringEntry {
  uint16_t language;
  uint16_t id;
  const char* text;
};

// The compiled-in table, sorted by language, then id.
const LangStringEntry* LangStringTableBegin();
const LangStringEntry* LangStringTableEnd();

// The text of `id` in exactly `language`, or null (no row, or an empty text).
const char* FindLangString(uint16_t language, uint32_t id);

// Test-only: use another table (null restores the compiled-in one). Not for
// use while other threads look texts up.
void SetLangStringTableForTesting(const LangStringEntry* begin, const LangStringEntry* end);
