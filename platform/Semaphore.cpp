// Semaphore.cpp: a count under a mutex, waited for on a condition variable.
#include "platform/Semaphore.h"

#include "platform/LastError.h"
#include "platform/Wait.h"

namespace Kel::Sys {

// valid_ is declared before count_ and so is set first, which lets count_ depend on it; bad
// arguments leave the count at 0 and the last error at invalid parameter.
Semaphore::Semaphore(int64_t initial, int64_t maximum)
    : valid_(maximum >= 1 && initial >= 0 && initial <= maximum),
      maximum_(maximum),
      count_(valid_ ? initial : 0) {
  if (!valid_) SetLastError(kErrorInvalidParameter);
}

bool Semaphore::Release() {
  if (!valid_) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ >= maximum_) {
    SetLastError(kErrorTooManyPosts);
    return false;
  }
  ++count_;
  cv_.notify_one();
  return true;
}

uint32_t Semaphore::Wait(uint32_t timeoutMs) {
  if (!valid_) {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs under the lock, so only a thread that sees a unit takes it; on false the
  // count is untouched.
  if (!WaitFor(cv_, lock, timeoutMs, [&] { return count_ > 0; })) return kWaitTimeout;
  --count_;
  return kWaitObject0;
}

}  // namespace Kel::Sys
