// ThreadLocale.h: the language a thread shows its texts in, as a Windows LCID.
//
// Each thread has its own value. A thread that never set one uses the process
// default, taken once from LC_ALL, then LC_MESSAGES, then LANG (the first that
// is set and not empty): its language part picks the LCID ("de_AT.UTF-8" gives
// German, 0x407); "C", "POSIX", nothing set or an unknown language give English
// (0x409). The process locale itself is never changed.
#pragma once

#include <cstdint>

namespace Kel::Sys {

uint32_t GetThreadLocale();
// Sets the calling thread's value; 0 returns the thread to the process default.
bool SetThreadLocale(uint32_t lcid);

// The LCID for a POSIX locale name ("fr_FR.UTF-8", "sv", "C"); null gives English.
uint32_t LcidFromLocaleName(const char* name);

}  // namespace Kel::Sys
