// ManualDispatcher across threads: many producers against one pumping owner,
// PostAndWait callers released however their job ends, and the pending limit
// under concurrent posts.
#include "core/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Exception.h"

namespace {

using Kel::ManualDispatcher;

// Pumps until `done` holds, within a bounded number of rounds.
template <typename Pred>
bool PumpUntil(ManualDispatcher& d, Pred done) {
  // Dispatch runs the queued jobs on the calling thread. The bound of 200000 rounds makes a
  // predicate that never holds return false instead of hanging the test.
  for (int i = 0; i < 200000; ++i) {
    d.Dispatch();
    if (done()) return true;
    std::this_thread::yield();
  }
  return false;
}

// Waits until `count` jobs sit in the queue.
bool WaitForQueued(ManualDispatcher& d, uint32_t count) {
  // Polls every 50 µs for up to 200000 tries, about 10 s, for an exact match of the queued count.
  for (int i = 0; i < 200000; ++i) {
    if (d.GetQueuedCountForTesting() == count) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

TEST(ManualDispatcherThreadsTest, EveryPostFromManyThreadsRunsOnceInItsProducersOrder) {
  constexpr int kProducers = 8;
  constexpr int kPostsEach = 5000;
  // The third argument is true here, as in PostAndWaitCallersReturnAfterTheirJobRanOrThrew, where
  // throwing jobs do not stop the pump; with false, a job's exception leaves Dispatch.
  ManualDispatcher d("", 0, true);
  std::vector<std::vector<int>> seen(kProducers);  // touched only by the pumping thread
  std::atomic<int> ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPostsEach; ++i) {
        d.Post([&, p, i] {
          seen[p].push_back(i);
          ran.fetch_add(1);
        });
      }
    });
  }
  // This thread is the only one that calls Dispatch, so every job runs here and the seen vectors
  // need no lock.
  const bool all = PumpUntil(d, [&] { return ran.load() == kProducers * kPostsEach; });
  for (auto& t : producers) t.join();
  d.Dispatch();
  ASSERT_TRUE(all);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPostsEach));
    for (int i = 0; i < kPostsEach; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
}

TEST(ManualDispatcherThreadsTest, LimitHoldsUnderConcurrentPosts) {
  constexpr int kProducers = 6;
  constexpr int kPostsEach = 400;
  // The limit is 512 against 6 * 400 = 2400 posts. With nobody pumping, the first 512 are queued
  // and the rest are refused.
  ManualDispatcher d("", 512, true);
  std::atomic<int> ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i) d.Post([&ran] { ran.fetch_add(1); });
    });
  }
  for (auto& t : producers) t.join();
  // Nobody pumped: exactly the limit got in.
  EXPECT_EQ(d.GetPendingCount(), 512u);
  // One Dispatch runs all 512 queued jobs.
  d.Dispatch();
  EXPECT_EQ(ran.load(), 512);
  EXPECT_EQ(d.GetPendingCount(), 0u);
}

TEST(ManualDispatcherThreadsTest, PostAndWaitCallersReturnAfterTheirJobRanOrThrew) {
  constexpr int kWaiters = 6;
  constexpr int kRounds = 50;
  ManualDispatcher d("", 512, true);
  std::atomic<int> ran{0};
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        d.PostAndWait([&, w, r] {
          ran.fetch_add(1);
          // About one job in three throws. With the third argument true, Dispatch does not let the
          // exception escape, and the waiter still returns.
          if ((w + r) % 3 == 0) throw Kel::Exception("failed in the owner");
        });
        returned.fetch_add(1);
      }
    });
  }
  const bool all = PumpUntil(d, [&] { return returned.load() == kWaiters * kRounds; });
  for (auto& t : waiters) t.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(ran.load(), kWaiters * kRounds);
}

TEST(ManualDispatcherThreadsTest, WaitersOfJobsDroppedByAnEscapingExceptionAreReleased) {
  ManualDispatcher d("", 512, false);
  // With the third argument false, this job's exception escapes Dispatch.
  d.Post([] { throw Kel::Exception("not caught"); });
  std::atomic<bool> laterRan{false};
  std::thread waiter([&] { d.PostAndWait([&] { laterRan = true; }); });
  ASSERT_TRUE(WaitForQueued(d, 2));
  // The escaping exception drops the rest of the queue, including the waiter's job, and its caller
  // is released with the job unrun.
  EXPECT_THROW(d.Dispatch(), Kel::Exception);
  waiter.join();  // would hang if the dropped job kept its waiter
  EXPECT_FALSE(laterRan.load());
  // The queue is empty now, so Dispatch reports that it ran nothing.
  EXPECT_FALSE(d.Dispatch());
}

TEST(ManualDispatcherThreadsTest, DestructionReleasesTheWaiterOfAQueuedJob) {
  auto d = std::make_unique<ManualDispatcher>("", 512, true);
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    d->PostAndWait([&] { ran = true; });
    returned = true;
  });
  // The waiter's job must be queued before the dispatcher is destroyed, or the test would not
  // cover a queued job.
  ASSERT_TRUE(WaitForQueued(*d, 1));
  d.reset();
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(ran.load());
}

TEST(ManualDispatcherThreadsTest, PostAndWaitOnAFullQueueReturnsUnrun) {
  // A limit of 2, which the two posts below fill, so the PostAndWait is refused and returns at
  // once.
  ManualDispatcher d("", 2, true);
  d.Post([] {});
  d.Post([] {});
  std::atomic<bool> ran{false};
  std::thread caller([&] { d.PostAndWait([&] { ran = true; }); });
  caller.join();  // returns without anyone pumping
  d.Dispatch();
  EXPECT_FALSE(ran.load());
}

TEST(ManualDispatcherThreadsTest, DelayedPostsFromOtherThreadsWhilePumping) {
  constexpr int kProducers = 4;
  constexpr int kPostsEach = 300;
  ManualDispatcher d("", 0, true);
  std::atomic<int> ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i) {
        // The delay is below zero, so each job is due as soon as it is posted and can run while
        // the producers are still posting.
        d.PostDelayed([&ran] { ran.fetch_add(1); }, KelDuration(-1, KelTimePrecision::Millisecond));
      }
    });
  }
  const bool all = PumpUntil(d, [&] { return ran.load() == kProducers * kPostsEach; });
  for (auto& t : producers) t.join();
  EXPECT_TRUE(all);
}

}  // namespace
