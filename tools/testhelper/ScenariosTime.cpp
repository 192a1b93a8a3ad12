// ScenariosTime.cpp: fatal stops of the time types, seen from outside.
#include <cstdio>
#include <string>

#include "core/FatalStop.h"
#include "core/KelDuration.h"
#include "tools/testhelper/Scenario.h"
#include "tools/testhelper/TrapReport.h"

// duration_unit <n>: the ticks of unit <n>, printed; a unit outside the table
// is a fatal stop with an empty text.
KEL_SCENARIO(duration_unit) {
  Kel::TestHelper::ReportCrashLineAtTrap();
  SetCrashInfo("an earlier text that the stop replaces");
  const int unit = args.empty() ? 0 : std::stoi(args[0]);
  const int64_t ticks = KelDuration::TicksPerUnit(static_cast<KelTimePrecision>(unit));
  std::printf("%lld\n", static_cast<long long>(ticks));
  return 0;
}
