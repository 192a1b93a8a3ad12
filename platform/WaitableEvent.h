// WaitableEvent.h: a manual- or auto-reset event, as the program's waits expect it.
//
// Manual reset: Set releases every thread that is waiting at that moment, even
// when Reset follows at once (a pulse), and the event then stays signalled for
// later waiters until Reset. Auto reset: each Set releases exactly one thread,
// a waiting one when there is one (again even if Reset follows at once), and
// otherwise the next one to wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Kel::Sys {

class WaitableEvent {
 public:
  explicit WaitableEvent(bool manualReset);
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Set();
  void Reset();
  // kWaitObject0 when released, kWaitTimeout when `timeoutMs` passed first;
  // kInfinite waits without limit, 0 only tests.
  uint32_t Wait(uint32_t timeoutMs);

  // Test-only: threads inside Wait at this moment.
  uint32_t WaitingThreadsForTesting();

 private:
  const bool manualReset_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;     // guarded by mutex_
  // Manual reset: counts Sets, so a waiter sees a Set even if Reset came first.
  uint64_t generation_ = 0;   // guarded by mutex_
  uint32_t waiters_ = 0;      // guarded by mutex_
  // Auto reset: releases handed to waiting threads but not yet taken.
  uint32_t handedOut_ = 0;    // guarded by mutex_
};

}  // namespace Kel::Sys
