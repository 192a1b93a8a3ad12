// ScenariosSiteName.cpp: the site name read in a process of its own.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "config/ServerEnvironment.h"
#include "core/FatalStop.h"
#include "tools/testhelper/Scenario.h"

namespace {

void ReportCrashLine(int sig) {
  std::string_view line = GetCrashInfoLine();
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
    // nothing more to do in a signal handler
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

// site_name_unloaded: asks for the site name without loading it first; the
// crash line is printed at the trap.
KEL_SCENARIO(site_name_unloaded) {
  SetCrashInfo("not yet stopped");
  std::signal(SIGTRAP, ReportCrashLine);
  std::printf("%s\n", GetSiteName().c_str());
  return 0;
}

// site_name: loads "site.txt" from the current folder and prints the name.
KEL_SCENARIO(site_name) {
  LoadSiteName();
  std::printf("[%s]\n", GetSiteName().c_str());
  return 0;
}
