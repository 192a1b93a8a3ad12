// IsWow64.cpp: a 64-bit process, or a 32-bit one on a 64-bit kernel.
#include "core/IsWow64.h"

#include <string>

#include "platform/SystemFacts.h"

bool IsWow64() {
  static const bool answer = [] {
    if (sizeof(void*) == 8) return true;
    const std::string machine = Kel::Sys::GetMachineName();
    for (const char* wide : {"x86_64", "aarch64", "ppc64le", "ppc64", "s390x", "riscv64"}) {
      if (machine == wide) return true;
    }
    return false;
  }();
  return answer;
}
