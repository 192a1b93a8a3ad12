// Wait.h: results and time-outs shared by the waitable objects of this layer.
//
// Waits speak the Windows numbers, since callers compare them: 0 for success,
// 258 for a time-out, 0xFFFFFFFF for a failed wait, and 0xFFFFFFFF as a
// time-out that never expires.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/LastError.h"

namespace Kel::Sys {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
static_assert(kWaitTimeout == 258);

// A signed millisecond count as a wait time-out: a negative count waits not at
// all, and a count of 0xFFFFFFFF or more waits without limit, so that neither
// end can wrap into the other.
constexpr uint32_t ToWaitMilliseconds(int64_t ms) {
  if (ms < 0) return 0;
  if (ms >= static_cast<int64_t>(kInfinite)) return kInfinite;
  return static_cast<uint32_t>(ms);
}

// Waits on `cv` until `ready()` holds or `timeoutMs` has passed on the
// monotonic clock; returns ready() as last seen under the lock.
template <typename Ready>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
             Ready ready) {
  if (timeoutMs == kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  return cv.wait_until(lock, deadline, ready);
}

}  // namespace Kel::Sys
