// PakWriteLock.h: one writer at a time for a package file, across processes.
//
// The lock is the file layer's exclusive share mode (an exclusive flock) on
// the package file itself, held on a descriptor of its own so that the
// archive may close and reopen its file while it keeps the lock. Readers take
// no lock and are never kept out. A file that is deleted or replaced while
// held is no longer locked by it: HoldsCurrent() tells.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace Kel {

class PakWriteLock {
 public:
  PakWriteLock() = default;
  ~PakWriteLock();
  PakWriteLock(const PakWriteLock&) = delete;
  PakWriteLock& operator=(const PakWriteLock&) = delete;

  // Takes the lock on the file at `path`, creating an empty file when there
  // is none (so that two writers of a new package exclude each other too).
  // While another holder has it, tries again until `wait` has passed. False
  // with the last error set: 32 (sharing violation) when it stayed held,
  // else the error of the open.
  bool Acquire(const std::string& path, std::chrono::milliseconds wait);
  // Held, and the file at `path` is still the one locked.
  bool HoldsCurrent(const std::string& path) const;
  void Release();
  // The size of the locked file; false when not held.
  bool GetSize(uint64_t& size) const;

 private:
  int fd_ = -1;
};

}  // namespace Kel
