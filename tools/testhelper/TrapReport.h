// TrapReport.h: stands in for the crash handler inside test scenarios.
//
// At the trap of a fatal stop, prints what a crash log would record (the crash
// line, and with `withFlags` a "flags=N" line) to standard output, then lets
// the default action end the process by the same signal.
#pragma once

#include <cstddef>

namespace Kel::TestHelper {

void ReportCrashLineAtTrap(bool withFlags = false);

// Writes to standard output without stdio buffering (safe in a signal handler,
// and ordered with what the handler writes).
void Say(const char* text);
void WriteAll(int fd, const char* data, size_t size);

}  // namespace Kel::TestHelper
