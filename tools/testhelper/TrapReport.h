// TrapReport.h: lets a scenario show, from outside, what a crash log would
// hold at the trap of a fatal stop.
#pragma once

namespace Kel::TestHelper {

// At the next SIGTRAP, prints the crash text line and "flags=<n>\n" to
// standard output, then lets the default action end the process.
void ReportCrashLineAtTrap();

}  // namespace Kel::TestHelper
