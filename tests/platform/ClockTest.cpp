// The wall clock against Python's, and the pinned test time source.
#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// 2001-02-03 04:05:06.7 UTC, as Python computes it.
constexpr uint64_t kPinned = 126256467067000000ULL;

TEST(ClockTest, WallClockAgreesWithPythonTime) {
  const uint64_t before = Kel::Sys::GetSystemTimeAsFileTime();
  // Python's wall time in nanoseconds, cut to 100-ns ticks and moved to the same epoch that
  // kUnixEpochFileTime names, gives the unit of GetSystemTimeAsFileTime.
  const std::string out = Kel::Test::RunPython(
      "import time, datetime\n"
      "ns = time.time_ns()\n"
      "print(ns // 100 + 116444736000000000)\n");
  const uint64_t after = Kel::Sys::GetSystemTimeAsFileTime();
  ASSERT_FALSE(out.empty());
  const uint64_t python = std::stoull(out);
  // Loose: the two clocks are the same system clock, read a process start apart.
  const uint64_t slack = 5 * 10000000ULL;
  // The slack is 5 seconds in 100-ns ticks, allowed on both sides of the before/after bracket.
  EXPECT_LE(before, python + slack);
  EXPECT_LE(python, after + slack);
}

TEST(ClockTest, UnixEpochOffsetMatchesPython) {
  const std::string out = Kel::Test::RunPython(
      "import datetime\n"
      "d = datetime.datetime(1970, 1, 1) - datetime.datetime(1601, 1, 1)\n"
      "print(d // datetime.timedelta(microseconds=1) * 10)\n"
      "p = datetime.datetime(2001, 2, 3, 4, 5, 6, 700000) - datetime.datetime(1601, 1, 1)\n"
      "print(p // datetime.timedelta(microseconds=1) * 10)\n");
  // Both lines are integer microseconds times 10, so the epoch constant and kPinned must match
  // them exactly, with no rounding.
  EXPECT_EQ(out, std::to_string(Kel::Sys::kUnixEpochFileTime) + "\n" + std::to_string(kPinned) +
                     "\n");
}

TEST(ClockTest, TimeSourcePinsBothClocksAndAdvancesThemTogether) {
  {
    // The pin fixes both clocks, and the monotonic reading is taken after pinning so later
    // differences come from Advance alone.
    Kel::Sys::ScopedTimeSourceForTesting pin(kPinned);
    const Kel::Sys::MonotonicTime mono = Kel::Sys::GetMonotonicTime();
    EXPECT_EQ(Kel::Sys::GetSystemTimeAsFileTime(), kPinned);
    EXPECT_EQ(Kel::Sys::GetSystemTimeAsFileTime(), kPinned);
    EXPECT_EQ(Kel::Sys::GetMonotonicTime(), mono);

    pin.Advance(1500ms);
    // 1500 ms is 15,000,000 ticks of 100 ns.
    EXPECT_EQ(Kel::Sys::GetSystemTimeAsFileTime(), kPinned + 15000000);
    EXPECT_EQ(Kel::Sys::GetMonotonicTime() - mono, 1500ms);

    pin.Advance(250ns);  // the wall clock keeps whole 100-ns ticks
    // 1500 ms + 250 ns is 15,000,002.5 ticks, and the wall clock drops the half tick.
    EXPECT_EQ(Kel::Sys::GetSystemTimeAsFileTime(), kPinned + 15000002);
    EXPECT_EQ(Kel::Sys::GetMonotonicTime() - mono, 1500ms + 250ns);

    // Pinning again moves the wall clock only.
    Kel::Sys::SetTimeSourceForTesting(kPinned);
    // SetTimeSourceForTesting puts the wall clock back to kPinned while the monotonic clock keeps
    // its 1500 ms + 250 ns.
    EXPECT_EQ(Kel::Sys::GetSystemTimeAsFileTime(), kPinned);
    EXPECT_EQ(Kel::Sys::GetMonotonicTime() - mono, 1500ms + 250ns);
  }
  // Released: both read the system again, which is well past 2001.
  EXPECT_GT(Kel::Sys::GetSystemTimeAsFileTime(), kPinned + 10000000ULL * 86400 * 365);
  const Kel::Sys::MonotonicTime a = Kel::Sys::GetMonotonicTime();
  const Kel::Sys::MonotonicTime b = std::chrono::steady_clock::now();
  // a is read before steady_clock::now, so a ≤ b holds when the released monotonic clock follows
  // std::chrono::steady_clock.
  EXPECT_LE(a, b);
}

TEST(ClockTest, AdvanceWithoutPinChangesNothing) {
  // The C library's clocks, read around ours: a jump of even a minute shows.
  auto libcNow = [] {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return Kel::Sys::kUnixEpochFileTime + static_cast<uint64_t>(t.tv_sec) * 10000000ULL +
           static_cast<uint64_t>(t.tv_nsec) / 100;
  };
  constexpr uint64_t kSlack = 60ULL * 10000000ULL;
  // No pin is active here; if either advance took hold, the wall clock would be a century and 90 s
  // off, far outside the minute of slack.
  Kel::Sys::AdvanceTimeSourceForTesting(std::chrono::hours(24 * 365 * 100));
  Kel::Sys::AdvanceTimeSourceForTesting(std::chrono::seconds(90));
  const uint64_t before = libcNow();
  const uint64_t now = Kel::Sys::GetSystemTimeAsFileTime();
  const uint64_t after = libcNow();
  EXPECT_LE(before, now + kSlack);
  EXPECT_LE(now, after + kSlack);
  const auto monoBefore = std::chrono::steady_clock::now();
  const Kel::Sys::MonotonicTime mono = Kel::Sys::GetMonotonicTime();
  const auto monoAfter = std::chrono::steady_clock::now();
  // The same bracket for the monotonic clock, one minute wide on each side.
  EXPECT_LE(monoBefore - std::chrono::minutes(1), mono);
  EXPECT_LE(mono, monoAfter + std::chrono::minutes(1));
}

TEST(ClockTest, TickCountFollowsThePinnedClockAndWrapsAt32Bits) {
  Kel::Sys::ScopedTimeSourceForTesting pin(kPinned);
  const uint32_t start = Kel::Sys::GetTickCount();
  pin.Advance(1ms);
  EXPECT_EQ(Kel::Sys::GetTickCount(), start + 1);
  pin.Advance(299ms);
  EXPECT_EQ(Kel::Sys::GetTickCount(), start + 300);
  // To the last millisecond before the wrap, then across it.
  const uint32_t toEnd = 0xFFFFFFFFu - Kel::Sys::GetTickCount();
  pin.Advance(std::chrono::milliseconds(toEnd));
  EXPECT_EQ(Kel::Sys::GetTickCount(), 0xFFFFFFFFu);
  pin.Advance(2ms);
  // Two more milliseconds past 0xFFFFFFFF wrap through 0 to 1, modulo 2^32.
  EXPECT_EQ(Kel::Sys::GetTickCount(), 1u);
}

}  // namespace
