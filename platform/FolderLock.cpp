// FolderLock.cpp: folder locks over flock(2).
#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/LastError.h"

namespace Kel::Sys {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Does `path` (not followed) still name the folder open as `fd`?
bool StillNames(int fd, const std::string& path) {
  // True only while the descriptor's folder has links left and `path` names the same device and
  // inode; a removed folder has st_nlink 0.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || held.st_nlink == 0) return false;
  if (::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

FolderLock::~FolderLock() { Release(); }

void FolderLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FolderLock::Lock(const std::string& folder, bool exclusive, uint32_t timeoutMs) {
  // Any lock already held is given up first, even if this call then fails.
  Release();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Non-blocking tries polled against a deadline give the timeout; a timeout of 0 allows just
    // one try.
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) break;
    const int err = errno;
    // EINTR is treated as a busy lock and simply tried again.
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      SetLastErrorFromErrno(err);
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::close(fd);
      SetLastError(kErrorSharingViolation);
      return false;
    }
    // Sleeps 10 ms, or less when the deadline is nearer, so the wait never overruns it by a full
    // interval.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
  }
  // The holder we waited for may have removed the folder, or put another in
  // its place.
  if (!StillNames(fd, folder)) {
    ::close(fd);
    SetLastError(kErrorFileNotFound);
    return false;
  }
  fd_ = fd;
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace Kel::Sys
