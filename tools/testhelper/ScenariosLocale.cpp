// ScenariosLocale.cpp: the process-default thread language, seen from a fresh process.
#include <cstdio>

#include "platform/ThreadLocale.h"
#include "tools/testhelper/Scenario.h"

// thread_locale: prints the calling thread's LCID in hex.
KEL_SCENARIO(thread_locale) {
  std::printf("%x\n", Kel::Sys::GetThreadLocale());
  return 0;
}
