// NamedLock and NamedSemaphore: exclusion, re-entry, counting and time-outs.
#include "core/NamedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/Event.h"
#include "core/KelDuration.h"
#include "core/NamedSemaphore.h"

namespace {

TEST(NamedLockTest, AdmitsOneThreadAtATimeAndReentryByItsOwner) {
  NamedLock lock("Download queue lock", false, false);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  int counter = 0;  // plain: only the lock makes this safe (TSan checks)
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        NamedLockGuard outer(lock);
        NamedLockGuard again(lock);  // re-entry by the owner
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        ++counter;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(NamedLockTest, HeldUntilEveryEntryIsLeft) {
  NamedLock lock;
  lock.Lock();
  lock.Lock();
  lock.Unlock();
  std::atomic<bool> got{false};
  std::thread other([&] {
    lock.Lock();
    got = true;
    lock.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());  // still held once
  lock.Unlock();
  other.join();
  EXPECT_TRUE(got.load());
}

TEST(NamedLockTest, GuardUnlocksWhenAnExceptionLeavesTheScope) {
  NamedLock lock("Zip Mutex", false, false);
  try {
    NamedLockGuard guard(lock);
    throw 1;
  } catch (int) {
  }
  // Another thread must get the lock; if the guard left it held, the wait is
  // bounded and the lock is then given up here so that the thread can end.
  Event acquired(true);
  std::thread other([&] {
    NamedLockGuard guard(lock);
    acquired.Set();
  });
  const bool got = acquired.TimedWait(KelDuration(10000, KelTimePrecision::Millisecond));
  EXPECT_TRUE(got) << "the lock stayed held after the exception";
  if (!got) lock.Unlock();
  other.join();
}

TEST(NamedSemaphoreTest, TimedWaitTimeOutsAndCounts) {
  NamedSemaphore sem("Download requests", 0);
  EXPECT_EQ(sem.GetName(), "Download requests");
  EXPECT_FALSE(sem.TimedWait(-1));  // at once
  EXPECT_FALSE(sem.TimedWait(0));
  EXPECT_FALSE(sem.TimedWait(10));
  sem.Release();
  sem.Release();
  EXPECT_TRUE(sem.TimedWait(-5));  // a count is taken even without waiting
  EXPECT_EQ(sem.Wait(), 0u);
  EXPECT_FALSE(sem.TimedWait(0));
}

TEST(NamedSemaphoreTest, HugeTimeOutsWaitWithoutLimitForARelease) {
  for (int64_t ms : {int64_t{0xFFFFFFFF}, int64_t{0x100000000}, INT64_MAX}) {
    SCOPED_TRACE(ms);
    NamedSemaphore sem("", 0);
    Event waiting(true);
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
      waiting.Set();
      taken = sem.TimedWait(ms);
    });
    waiting.Wait();
    // Give the waiter time to be inside its wait, where a wrapped zero
    // time-out would already have failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sem.Release();
    waiter.join();
    EXPECT_TRUE(taken.load());
  }
}

TEST(NamedSemaphoreTest, NegativeInitialCountFailsEveryWait) {
  NamedSemaphore sem("", -1);
  EXPECT_EQ(sem.Wait(), 0xFFFFFFFFu);
  EXPECT_FALSE(sem.TimedWait(INT64_MAX));
}

}  // namespace
