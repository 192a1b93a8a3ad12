// ScenariosTime.cpp: fatal stops of the time types, seen from outside.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/FatalStop.h"
#include "core/KelDuration.h"
#include "tools/testhelper/Scenario.h"

namespace {

// Prints the crash line at the trap, as the crash log would hold it, then
// lets the default action end the process.
void ReportCrashLine(int sig) {
  const std::string_view line = GetCrashInfoLine();
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
    // Nothing to do: the process ends either way.
  }
  raise(sig);
}

}  // namespace

// duration_unit <n>: the ticks of unit <n>, printed; a unit outside the table
// is a fatal stop with an empty text.
KEL_SCENARIO(duration_unit) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = ReportCrashLine;
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGTRAP, &sa, nullptr);
  SetCrashInfo("an earlier text that the stop replaces");
  const int unit = args.empty() ? 0 : std::stoi(args[0]);
  const int64_t ticks = KelDuration::TicksPerUnit(static_cast<KelTimePrecision>(unit));
  std::printf("%lld\n", static_cast<long long>(ticks));
  return 0;
}
