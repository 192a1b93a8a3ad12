// ScenariosFiles.cpp: file-layer calls made from a process of their own, so a
// test can run them as another user.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/DirectoryWalker.h"
#include "core/FilesAndPaths.h"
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

// walk <pattern> <recursive 0|1> <folders 0|1> <folder>: one line per reported
// entry, folder + name.
KEL_SCENARIO(walk) {
  if (args.size() < 4) return 64;
  DirectoryWalker walker(args[3], args[0]);
  walker.Walk([](const std::string& folder,
                 const std::string& name) { std::printf("%s%s\n", folder.c_str(), name.c_str()); },
              args[1] == "1", args[2] == "1", false);
  return 0;
}

// has_access <hex access> <path>: "1" or "0", from the core check.
KEL_SCENARIO(has_access) {
  if (args.size() < 2) return 64;
  const auto desired = static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 16));
  std::printf("%d\n", HasAccess(args[1], desired) ? 1 : 0);
  return 0;
}

// prepare_folder <path>: the content-folder check: make the folder of the
// path, then ask for write access to it; "1" or "0".
KEL_SCENARIO(prepare_folder) {
  if (args.empty()) return 64;
  const bool ok = CreateDirectoryForPath(args[0]) && HasAccess(args[0], 0x120116);
  std::printf("%d\n", ok ? 1 : 0);
  return 0;
}
