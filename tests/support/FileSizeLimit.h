// FileSizeLimit.h: a limit on the size of every file this process writes, for
// the scope, so that a test can make a write fail as a failing disk would.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace Kel::Test {

// No file of this process may grow past `bytes` while it lives (or until
// Lift): a write past it fails with EFBIG, as a failing disk would fail it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0);
    handler_ = signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), previous_.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    Lift();
    signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void Lift() { setrlimit(RLIMIT_FSIZE, &previous_); }

 private:
  rlimit previous_{};
  void (*handler_)(int) = nullptr;
};

}  // namespace Kel::Test
