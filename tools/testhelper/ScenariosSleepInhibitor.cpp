// ScenariosSleepInhibitor.cpp: a launcher that dies while holding the system awake.
#include <unistd.h>

#include <cstdio>

#include "platform/SleepInhibitor.h"
#include "tools/testhelper/Scenario.h"

// sleep_inhibitor_hold: holds the inhibitor, prints "held" and waits to be
// killed (ends on its own after a minute).
KEL_SCENARIO(sleep_inhibitor_hold) {
  static Kel::Sys::SleepInhibitor inhibitor("kel-test", "held by a test");
  inhibitor.Acquire();
  std::printf("held %d\n", static_cast<int>(inhibitor.HelperId()));
  std::fflush(stdout);
  for (int i = 0; i < 600; ++i) usleep(100 * 1000);
  return 0;
}
