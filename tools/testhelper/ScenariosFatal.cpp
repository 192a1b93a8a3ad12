// ScenariosFatal.cpp: fatal stops seen from outside.
#include <string>

#include "core/FatalStop.h"
#include "tools/testhelper/Scenario.h"
#include "tools/testhelper/TrapReport.h"

// fatal_stop <text> [--report]: the fatal-stop pattern with <text>. With
// --report, the crash line and flags are printed to stdout at the trap.
KEL_SCENARIO(fatal_stop) {
  const std::string text = args.empty() ? std::string() : args[0];
  if (args.size() > 1 && args[1] == "--report") Kel::TestHelper::ReportCrashLineAtTrap(true);
  SetCrashInfo("an earlier text that the stop replaces");
  SetCrashFlags(kCrashFlagCorruptData);
  KEL_FATAL_STOP(text);
}

KEL_SCENARIO(noop) { return 0; }
