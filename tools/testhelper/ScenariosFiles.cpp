// ScenariosFiles.cpp: file-layer calls made from a process of their own, so a
// test can run them as another user.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "tools/testhelper/Scenario.h"

// check_access <hex access> <path>...: one line per path, "1" or "0 <error>".
KEL_SCENARIO(check_access) {
  if (args.size() < 2) return 64;
  const auto desired = static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 16));
  for (size_t i = 1; i < args.size(); ++i) {
    Kel::Sys::SetLastError(0);
    if (Kel::Sys::CheckAccess(args[i], desired)) {
      std::printf("1\n");
    } else {
      std::printf("0 %u\n", Kel::Sys::GetLastError());
    }
  }
  return 0;
}
