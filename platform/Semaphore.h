// Semaphore.h: a counting semaphore with a maximum count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Kel::Sys {

// Last error of a Release that would pass the maximum count.
inline constexpr uint32_t kErrorTooManyPosts = 298;

class Semaphore {
 public:
  // An initial count below 0 or above `maximum` (or a maximum below 1) makes an
  // unusable semaphore: its waits fail and its releases do nothing.
  Semaphore(int64_t initial, int64_t maximum);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  bool IsValid() const { return valid_; }

  // Adds one to the count. False (last error 298) when the count is at the
  // maximum; the count is then unchanged.
  bool Release();
  // Takes one from the count: kWaitObject0, kWaitTimeout, or kWaitFailed
  // (last error 6) for an unusable semaphore. kInfinite waits without limit.
  uint32_t Wait(uint32_t timeoutMs);

 private:
  const bool valid_;
  const int64_t maximum_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t count_;  // guarded by mutex_
};

}  // namespace Kel::Sys
