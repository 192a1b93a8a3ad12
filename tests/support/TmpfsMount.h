// TmpfsMount.h: a small tmpfs mounted on a folder for the scope, so that a
// test can fill a disk for real. Mounting needs the right to (root here);
// where it is missing Mounted() is false and the test skips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace Kel::Test {

class TmpfsMount {
 public:
  TmpfsMount(const std::filesystem::path& folder, uint64_t bytes) : folder_(folder.string()) {
    std::filesystem::create_directories(folder);
    const ChildResult r =
        RunProgram({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs", folder_});
    mounted_ = r.exited && r.exitCode == 0;
  }
  ~TmpfsMount() {
    if (mounted_) RunProgram({"umount", "-l", folder_});
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace Kel::Test
