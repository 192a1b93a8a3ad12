// TrapReport.cpp: SIGTRAP handler that prints the crash line.
#include "tools/testhelper/TrapReport.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/FatalStop.h"

namespace Kel::TestHelper {
namespace {

// Read by OnTrap to decide whether a "flags=N" line follows the crash line; set before the handler
// is installed.
bool g_withFlags = false;

void OnTrap(int sig) {
  const std::string_view line = GetCrashInfoLine();
  WriteAll(STDOUT_FILENO, line.data(), line.size());
  if (g_withFlags) {
    char flags[32];
    const int n = std::snprintf(flags, sizeof flags, "flags=%u\n", GetCrashFlags());
    WriteAll(STDOUT_FILENO, flags, static_cast<size_t>(n));
  }
  raise(sig);  // SA_RESETHAND restored the default action
}

}  // namespace

// Loops because write may take only part of the buffer; a failed or zero-byte write ends the loop
// silently, leaving the rest unwritten.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void Say(const char* text) { WriteAll(STDOUT_FILENO, text, std::strlen(text)); }

void ReportCrashLineAtTrap(bool withFlags) {
  g_withFlags = withFlags;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnTrap;
  // With SA_RESETHAND this handler runs once, so OnTrap's raise meets the default action and the
  // process ends by SIGTRAP.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGTRAP, &sa, nullptr);
}

}  // namespace Kel::TestHelper
