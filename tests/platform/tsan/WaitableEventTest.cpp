// Events and semaphores of the platform layer: pulses, auto-reset hand-over,
// counts and time-outs.
#include "platform/WaitableEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/Semaphore.h"
#include "platform/Wait.h"

namespace {

using Kel::Sys::kInfinite;
using Kel::Sys::kWaitObject0;
using Kel::Sys::kWaitTimeout;
using Kel::Sys::Semaphore;
using Kel::Sys::WaitableEvent;

constexpr uint32_t kLongWaitMs = 20000;  // far beyond any release in these tests

// Polls until `n` threads wait on `event`; bounded at about 20 s.
bool AwaitWaiters(WaitableEvent& event, uint32_t n) {
  // This needs the waiting count to equal n exactly, so an extra waiter also keeps it polling
  // until the bound.
  for (int i = 0; i < 20000; ++i) {
    if (event.WaitingThreadsForTesting() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// In each round the main thread waits until all four threads are inside Wait, then calls Set and
// Reset at once. Every waiter must still be released by that pulse even though the event is
// already unsignalled again.
TEST(WaitableEventTest, ManualPulseReleasesEveryWaiterEveryTime) {
  constexpr int kWaiters = 4;
  constexpr int kRounds = 200;
  WaitableEvent event(true);
  std::atomic<int> round{0};
  std::atomic<int> released{0};
  std::atomic<int> timedOut{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&] {
      for (int r = 1; r <= kRounds; ++r) {
        while (round.load() < r) std::this_thread::yield();
        if (event.Wait(kLongWaitMs) == kWaitObject0) {
          released.fetch_add(1);
        } else {
          timedOut.fetch_add(1);
        }
      }
    });
  }
  for (int r = 1; r <= kRounds; ++r) {
    // The counter is cleared before the round number is published, so no waiter can be released
    // into this round's count before the reset.
    released.store(0);
    round.store(r);
    ASSERT_TRUE(AwaitWaiters(event, kWaiters)) << "round " << r;
    event.Set();
    event.Reset();
    // This waits at most about 2 s, that is 20000 sleeps of 100 µs.
    for (int i = 0; i < 20000 && released.load() < kWaiters; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(released.load(), kWaiters) << "round " << r;
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(timedOut.load(), 0);
}

TEST(WaitableEventTest, ManualEventStaysSignalledUntilReset) {
  WaitableEvent event(true);
  EXPECT_EQ(event.Wait(0), kWaitTimeout);
  event.Set();
  EXPECT_EQ(event.Wait(0), kWaitObject0);
  EXPECT_EQ(event.Wait(kInfinite), kWaitObject0);
  std::thread other([&] { EXPECT_EQ(event.Wait(0), kWaitObject0); });
  other.join();
  event.Reset();
  EXPECT_EQ(event.Wait(0), kWaitTimeout);
  EXPECT_EQ(event.Wait(5), kWaitTimeout);
}

TEST(WaitableEventTest, AutoEventReleasesOneWaiterPerSet) {
  WaitableEvent event(false);
  event.Set();
  // The two Sets leave a single release, not a count of two, so the second Wait(0) times out.
  event.Set();  // no count: two Sets with nobody waiting release one
  EXPECT_EQ(event.Wait(0), kWaitObject0);
  EXPECT_EQ(event.Wait(0), kWaitTimeout);

  constexpr int kWaiters = 3;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&] {
      if (event.Wait(kLongWaitMs) == kWaitObject0) released.fetch_add(1);
    });
  }
  ASSERT_TRUE(AwaitWaiters(event, kWaiters));
  for (int n = 1; n <= kWaiters; ++n) {
    // A Reset right after the Set does not take back the release of a waiter.
    event.Set();
    event.Reset();
    // Each Set must free exactly one waiter. After the n-th Set, kWaiters - n threads are still
    // inside Wait.
    ASSERT_TRUE(AwaitWaiters(event, static_cast<uint32_t>(kWaiters - n)));
    // The released thread counts itself only after it has left the wait.
    for (int i = 0; i < 20000 && released.load() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(released.load(), n);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(event.Wait(0), kWaitTimeout);
}

// Each waiter keeps re-entering Wait with a 1 ms limit. Waiting until each release is consumed
// before the next Set makes any double release show up as released going past i + 1.
TEST(WaitableEventTest, AutoEventUnderContentionReleasesExactlyOncePerSet) {
  WaitableEvent event(false);
  constexpr int kWaiters = 4;
  constexpr int kSets = 400;
  std::atomic<int> released{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&] {
      while (!stop.load()) {
        if (event.Wait(1) == kWaitObject0) released.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < kSets; ++i) {
    event.Set();
    // Wait until this release was taken, so Sets never merge.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (released.load() <= i && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    ASSERT_EQ(released.load(), i + 1);
  }
  stop.store(true);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), kSets);
}

TEST(SemaphoreTest, CountsUpToTheMaximum) {
  // The semaphore starts at 1 with a maximum of 3. Two Releases reach 3, and the third fails with
  // kErrorTooManyPosts, leaving three Waits to succeed before the next times out.
  Semaphore sem(1, 3);
  ASSERT_TRUE(sem.IsValid());
  EXPECT_TRUE(sem.Release());
  EXPECT_TRUE(sem.Release());
  EXPECT_FALSE(sem.Release());  // at 3
  EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kErrorTooManyPosts);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sem.Wait(0), kWaitObject0);
  EXPECT_EQ(sem.Wait(0), kWaitTimeout);
  EXPECT_EQ(sem.Wait(5), kWaitTimeout);
}

TEST(SemaphoreTest, InvalidCountsMakeAnUnusableSemaphore) {
  // A negative initial count, an initial count above the maximum and a maximum of zero are each
  // rejected.
  for (auto [initial, maximum] : {std::pair<int64_t, int64_t>{-1, 10}, {11, 10}, {0, 0}}) {
    Semaphore sem(initial, maximum);
    EXPECT_FALSE(sem.IsValid());
    EXPECT_EQ(sem.Wait(kInfinite), Kel::Sys::kWaitFailed);
    EXPECT_FALSE(sem.Release());
  }
}

TEST(SemaphoreTest, EveryReleaseWakesOneWaiter) {
  Semaphore sem(0, 1000);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  std::atomic<int> taken{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < kThreads; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        if (sem.Wait(kLongWaitMs) == kWaitObject0) taken.fetch_add(1);
      }
    });
  }
  std::thread giver([&] {
    for (int i = 0; i < kThreads * kPerThread; ++i) {
      while (!sem.Release()) std::this_thread::yield();
    }
  });
  giver.join();
  for (auto& t : takers) t.join();
  EXPECT_EQ(taken.load(), kThreads * kPerThread);
  // Every release was taken by exactly one waiter, so the count ends at zero.
  EXPECT_EQ(sem.Wait(0), kWaitTimeout);
}

// Negative times clamp to 0, values up to 0xFFFFFFFE pass through unchanged, and 0xFFFFFFFF or
// more becomes kInfinite. Cutting to 32 bits would turn 0x100000001 into 1.
TEST(WaitTest, SignedTimeOutsNeverWrap) {
  struct Case {
    int64_t ms;
    uint32_t expected;
  };
  const Case cases[] = {
      {-1, 0},
      {INT64_MIN, 0},
      {0, 0},
      {1, 1},
      {0xFFFFFFFELL, 0xFFFFFFFEu},
      {0xFFFFFFFFLL, kInfinite},
      {0x100000000LL, kInfinite},
      {0x100000001LL, kInfinite},
      {INT64_MAX, kInfinite},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kel::Sys::ToWaitMilliseconds(c.ms), c.expected) << c.ms;
  }
}

}  // namespace
