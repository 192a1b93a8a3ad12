// Clock.h: the wall clock in Windows file-time ticks, the monotonic clock, and
// a test-only time source that pins "now" for both.
//
// The wall clock says when something happened (it is shown, stored and sent);
// the monotonic clock measures spans and due times, so that a step of the wall
// clock neither delays nor hurries anything pending.
#pragma once

#include <chrono>
#include <cstdint>

namespace Kel::Sys {

// 100-ns ticks from 1601-01-01 to 1970-01-01 (11,644,473,600 s).
inline constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;
inline constexpr int64_t kFileTimeTicksPerSecond = 10000000;

using MonotonicTime = std::chrono::steady_clock::time_point;

// The current UTC time as 100-ns ticks since 1601-01-01 00:00 UTC.
uint64_t GetSystemTimeAsFileTime();

// The current reading of the monotonic clock.
MonotonicTime GetMonotonicTime();

// Milliseconds of the monotonic clock, cut to 32 bits: it wraps about every
// 49.7 days, so spans are taken as unsigned differences. Follows the pinned
// test time source.
uint32_t GetTickCount();

// Test-only. Pins both clocks: from now on the wall clock reads `fileTime` and
// the monotonic clock stands at its reading of this call, until they are
// advanced or released. A call while pinned sets only the wall clock. Safe to
// call while other threads read the clocks.
void SetTimeSourceForTesting(uint64_t fileTime);

// Test-only. Moves both pinned clocks forward by `span` (the wall clock to
// whole ticks). Does nothing when the clocks are not pinned.
void AdvanceTimeSourceForTesting(std::chrono::nanoseconds span);

// Test-only. Both clocks read the system again.
void ResetTimeSourceForTesting();

// Test-only. Pins both clocks for the lifetime of the object.
class ScopedTimeSourceForTesting {
 public:
  explicit ScopedTimeSourceForTesting(uint64_t fileTime) { SetTimeSourceForTesting(fileTime); }
  ~ScopedTimeSourceForTesting() { ResetTimeSourceForTesting(); }
  ScopedTimeSourceForTesting(const ScopedTimeSourceForTesting&) = delete;
  ScopedTimeSourceForTesting& operator=(const ScopedTimeSourceForTesting&) = delete;
  void Advance(std::chrono::nanoseconds span) { AdvanceTimeSourceForTesting(span); }
};

}  // namespace Kel::Sys
