// FolderLock.h: a lock that processes share on a folder itself.
//
// The lock is flock(2) on the folder's own descriptor (opened close-on-exec,
// never through a link). The kernel drops it when the holder ends, however it
// ends (kill -9 included), and it belongs to the open folder rather than to a
// process id, so a process that reuses a dead holder's id never passes for
// it. Every path spelling of the folder, every user and every environment
// meets the same lock.
//
// Many shared holders or one exclusive holder. A lock taken on a folder that
// was removed or replaced meanwhile is given up at once: the path must still
// name the locked folder when the lock is granted.
#pragma once

#include <cstdint>
#include <string>

namespace Kel::Sys {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock, waiting at most `timeoutMs` (0: not at all). False with
  // kErrorSharingViolation while other holders keep it, kErrorFileNotFound
  // when the folder went away, or another last error (a link, not a folder).
  bool Lock(const std::string& folder, bool exclusive, uint32_t timeoutMs);
  bool IsHeld() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace Kel::Sys
