// WaitableEvent.cpp: events on a mutex, a condition variable and a Set counter.
#include "platform/WaitableEvent.h"

#include "platform/Wait.h"

namespace Kel::Sys {

WaitableEvent::WaitableEvent(bool manualReset) : manualReset_(manualReset) {}

void WaitableEvent::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (manualReset_) {
    signaled_ = true;
    ++generation_;
    cv_.notify_all();
    return;
  }
  if (waiters_ > handedOut_) {
    // Given to a thread that waits now, so a Reset right after cannot take it back.
    ++handedOut_;
    cv_.notify_all();
  } else {
    signaled_ = true;
  }
}

void WaitableEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

uint32_t WaitableEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (manualReset_) {
    const uint64_t start = generation_;
    ++waiters_;
    const bool released =
        WaitFor(cv_, lock, timeoutMs, [&] { return signaled_ || generation_ != start; });
    --waiters_;
    return released ? kWaitObject0 : kWaitTimeout;
  }
  if (signaled_) {
    signaled_ = false;
    return kWaitObject0;
  }
  ++waiters_;
  const bool released = WaitFor(cv_, lock, timeoutMs, [&] { return handedOut_ > 0; });
  --waiters_;
  if (!released) return kWaitTimeout;
  --handedOut_;
  return kWaitObject0;
}

uint32_t WaitableEvent::WaitingThreadsForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_;
}

}  // namespace Kel::Sys
