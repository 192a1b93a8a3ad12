// TrapReport.cpp
#include "tools/testhelper/TrapReport.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "core/FatalStop.h"

namespace Kel::TestHelper {
namespace {

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Stands in for the crash handler: reports what a crash log would hold at the
// moment of the trap, then lets the default action end the process.
void OnTrap(int sig) {
  std::string_view line = GetCrashInfoLine();
  WriteAll(STDOUT_FILENO, line.data(), line.size());
  char flags[32];
  int n = std::snprintf(flags, sizeof flags, "flags=%u\n", GetCrashFlags());
  WriteAll(STDOUT_FILENO, flags, static_cast<size_t>(n));
  raise(sig);  // SA_RESETHAND restored the default action
}

}  // namespace

void ReportCrashLineAtTrap() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnTrap;
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGTRAP, &sa, nullptr);
}

}  // namespace Kel::TestHelper
