// PakWriteLock.cpp: an exclusive open through the file layer, retried.
#include "packages/PakWriteLock.h"

#include <sys/stat.h>

#include <thread>

#include "platform/CaseResolver.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace Kel {

PakWriteLock::~PakWriteLock() { Release(); }

bool PakWriteLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  Release();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int fd =
        Sys::OpenFile(path, Sys::kAccessRead | Sys::kAccessWrite, 0, Sys::kOpenAlways, 0);
    if (fd >= 0) {
      fd_ = fd;
      // The holder before may have deleted or replaced the file while this
      // open waited for it: then the lock guards nothing, and the name is
      // tried again.
      if (HoldsCurrent(path)) return true;
      Release();
      continue;
    }
    if (Sys::GetLastError() != Sys::kErrorSharingViolation) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      Sys::SetLastError(Sys::kErrorSharingViolation);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool PakWriteLock::HoldsCurrent(const std::string& path) const {
  if (fd_ < 0) return false;
  struct stat held {};
  struct stat named {};
  return ::fstat(fd_, &held) == 0 && ::stat(Sys::ResolvePath(path).c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool PakWriteLock::GetSize(uint64_t& size) const {
  return fd_ >= 0 && Sys::GetFileSizeByHandle(fd_, &size);
}

void PakWriteLock::Release() {
  if (fd_ < 0) return;
  Sys::CloseFile(fd_);
  fd_ = -1;
}

}  // namespace Kel
