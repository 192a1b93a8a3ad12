// ThreadLocale.cpp: per-thread language with a default from the environment.
#include "platform/ThreadLocale.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace Kel::Sys {
namespace {

constexpr uint32_t kEnglishUs = 0x409;

// Each thread has its own copy; the value 0 means the process default applies.
thread_local uint32_t t_lcid = 0;  // 0: not set, the process default applies

struct LanguageLcid {
  const char* language;
  uint32_t lcid;
};

constexpr LanguageLcid kLanguages[] = {
    {"en", 0x409}, {"fr", 0x40C}, {"de", 0x407}, {"es", 0x40A},
    {"pt", 0x416}, {"sv", 0x41D}, {"ja", 0x411},
};

uint32_t ProcessDefault() {
  // A function-local static is computed once, on the first call. Environment changes after that
  // call are not seen.
  static const uint32_t value = [] {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* name = std::getenv(variable);
      if (name != nullptr && *name != '\0') return LcidFromLocaleName(name);
    }
    return kEnglishUs;
  }();
  return value;
}

}  // namespace

uint32_t LcidFromLocaleName(const char* name) {
  if (name == nullptr) return kEnglishUs;
  // The language part ends at the first "_", ".", "@" or "-". "de_AT.UTF-8" gives "de"; "C" gives
  // "c", which is not in the table, so English results.
  std::string language(name, std::strcspn(name, "_.@-"));
  for (char& c : language) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : kLanguages) {
    if (language == entry.language) return entry.lcid;
  }
  return kEnglishUs;
}

uint32_t GetThreadLocale() { return t_lcid != 0 ? t_lcid : ProcessDefault(); }

bool SetThreadLocale(uint32_t lcid) {
  // Any value is stored without being checked against the table, and the call always succeeds.
  t_lcid = lcid;
  return true;
}

}  // namespace Kel::Sys
