// The pinned clocks read from other threads while a test advances them.
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Three readers spin on both clocks while this thread advances the pinned source 2000 times by 1
// ms. A reading lower than the one before, or a wall reading below kStart, counts as a step
// backwards.
TEST(ClockTsanTest, ReadersSeePinnedClocksOnlyMoveForward) {
  constexpr uint64_t kStart = 130000000000000000ULL;
  Kel::Sys::ScopedTimeSourceForTesting pin(kStart);
  const Kel::Sys::MonotonicTime monoStart = Kel::Sys::GetMonotonicTime();
  std::atomic<bool> stop{false};
  std::atomic<int> backwards{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      uint64_t lastWall = 0;
      Kel::Sys::MonotonicTime lastMono = monoStart;
      while (!stop.load()) {
        const uint64_t wall = Kel::Sys::GetSystemTimeAsFileTime();
        const Kel::Sys::MonotonicTime mono = Kel::Sys::GetMonotonicTime();
        if (wall < lastWall || mono < lastMono || wall < kStart) ++backwards;
        lastWall = wall;
        lastMono = mono;
      }
    });
  }
  for (int step = 0; step < 2000; ++step) pin.Advance(std::chrono::milliseconds(1));
  // stop is set only after all the advances and the readers are joined before the count is read,
  // so each step was open to observation.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(backwards.load(), 0);
  // The final check means the wall reading rises by 10000 units per millisecond, so 2000 ms puts
  // it 20,000,000 above kStart.
  EXPECT_EQ(Kel::Sys::GetSystemTimeAsFileTime(), kStart + 2000 * 10000ULL);
  EXPECT_EQ(Kel::Sys::GetMonotonicTime() - monoStart, std::chrono::milliseconds(2000));
}

}  // namespace
