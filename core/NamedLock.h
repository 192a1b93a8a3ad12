// NamedLock.h: the program's lock. Its owner may take it again; a lock that was
// never constructed, or is already destroyed, stops the process at its first
// use instead of corrupting memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/CriticalSection.h"

class NamedLock {
 public:
  // The name and the flags only tell the reader what the lock guards.
  NamedLock();
  NamedLock(std::string_view name, bool flag1, bool flag2);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Both stop the process (empty crash text) on a lock that is not valid;
  // Unlock also on a lock that the calling thread does not hold.
  void Lock();
  void Unlock();

  static constexpr uint32_t kValidMarker = 0x1FE319BA;

 private:
  Kel::Sys::CriticalSection section_;
  uint32_t reserved_ = 0;
  // Atomic so that neither the optimiser drops the destructor's store nor
  // another thread's check races with it.
  std::atomic<uint32_t> marker_;
};

// Holds a NamedLock for a scope, however the scope is left.
class NamedLockGuard {
 public:
  explicit NamedLockGuard(NamedLock& lock) : lock_(lock) { lock_.Lock(); }
  ~NamedLockGuard() { lock_.Unlock(); }
  NamedLockGuard(const NamedLockGuard&) = delete;
  NamedLockGuard& operator=(const NamedLockGuard&) = delete;

 private:
  NamedLock& lock_;
};
