// TimerQueue: due times on a pinned clock, equal due times, cancelling,
// shutdown, pools that go away with calls pending, and Add/Run from many threads.
#include "core/TimerQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/KelThreadPool.h"
#include "platform/Clock.h"
#include "tests/core/tsan/CountedInfo.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPoolKind = 5;
constexpr uint64_t kSomeFileTime = 133000000000000000ULL;  // a day in 2022

// Builds a KelDuration counted in milliseconds.
KelDuration Ms(int64_t ms) { return KelDuration(ms, KelTimePrecision::Millisecond); }

// A dispatcher that runs each posted call at once on the posting thread and
// remembers the infos it was given.
class RunningDispatcher : public Kel::IDispatcher {
 public:
  // Runs the job at once on the calling thread and keeps its info, so a test can see whether an
  // info reached the dispatcher. A null job returns before taking the info, so nothing is added to
  // infos.
  void Post(std::unique_ptr<KelRunnable> job, std::unique_ptr<Kel::JobInfo>& info) override {
    if (!job) return;
    job->Run();
    infos.push_back(std::move(info));
  }
  void Post(const std::function<void()>& job, std::unique_ptr<Kel::JobInfo>& info) override {
    Post(std::make_unique<KelRunnableImpl>(job), info);
  }
  void Post(const std::function<void()>& job) override {
    std::unique_ptr<Kel::JobInfo> none;
    Post(job, none);
  }
  void Post(std::unique_ptr<KelRunnable> job) override {
    std::unique_ptr<Kel::JobInfo> none;
    Post(std::move(job), none);
  }
  void PostAndWait(const std::function<void()>& job, std::unique_ptr<Kel::JobInfo>&) override {
    job();
  }
  void PostAndWait(const std::function<void()>& job) override { job(); }
  void PostDelayed(const std::function<void()>& job, const KelDuration& delay,
                   std::unique_ptr<Kel::JobInfo>& info) override {
    // Queues the call in TimerQueue with this dispatcher as its target. When Run finds it due, Run
    // hands it back to Post here, so the call runs on the thread that called Run. The 0 in the
    // record means it replaces no queued call.
    TimerQueue::Add(DelayedCall{job, 0, std::move(info)}, delay, this);
  }
  void PostDelayed(const std::function<void()>& job, const KelDuration& delay) override {
    std::unique_ptr<Kel::JobInfo> none;
    PostDelayed(job, delay, none);
  }
  // Reports nothing pending and claims every thread as its own. These tests read neither answer.
  uint32_t GetPendingCount() override { return 0; }
  const std::string& GetName() override { return name_; }
  bool IsDispatcherThread(KelThread*) override { return true; }

  std::vector<std::unique_ptr<Kel::JobInfo>> infos;

 private:
  std::string name_;
};

// Each test starts with an empty, open queue and a pinned clock.
class TimerQueueTest : public ::testing::Test {
 protected:
  // Reopening before and after each test keeps a Shutdown or leftover records in one test from
  // reaching the next.
  void SetUp() override { TimerQueue::ReopenForTesting(); }
  void TearDown() override { TimerQueue::ReopenForTesting(); }

  // Pins the clock for the whole test. Advance moves only this pinned time, so due times change
  // only when a test says so.
  Kel::Sys::ScopedTimeSourceForTesting time_{kSomeFileTime};
};

TEST_F(TimerQueueTest, CallDueExactlyNowIsHandedOnAndOneDueLaterWaits) {
  KelThreadPool pool("", 1, kPoolKind);
  std::atomic<int> ran{0};
  pool.PostDelayed([&] { ran.fetch_add(1); }, Ms(500));
  // With no time passed, the 500 ms call is not yet due.
  TimerQueue::Run();
  time_.Advance(499ms);
  TimerQueue::Run();
  pool.PostAndWait([] {});  // a fence: anything handed on has run
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 1u);
  time_.Advance(1ms);  // due == now
  TimerQueue::Run();
  pool.PostAndWait([] {});
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 0u);
}

TEST_F(TimerQueueTest, ZeroDelayCallRunsOnItsPoolAtTheNextRun) {
  KelThreadPool pool("", 1, kPoolKind);
  std::atomic<bool> onPool{false};
  std::atomic<int> infos{0};
  std::unique_ptr<Kel::JobInfo> info = std::make_unique<CountedInfo>(infos);
  pool.PostDelayed([&] { onPool.store(pool.IsDispatcherThread(KelThread::GetCurrent())); }, Ms(0),
                   info);
  // PostDelayed took the info into the queued record, which leaves the caller's pointer null.
  EXPECT_EQ(info, nullptr);
  pool.PostAndWait([] {});
  EXPECT_FALSE(onPool.load());  // nothing runs before Run hands it on
  TimerQueue::Run();
  pool.PostAndWait([] {});
  EXPECT_TRUE(onPool.load());
  EXPECT_EQ(infos.load(), 1);  // the info went with the job and died with it
}

TEST_F(TimerQueueTest, CallsRunByDueTimeAndEqualDueTimesInTheOrderAdded) {
  RunningDispatcher target;
  std::vector<int> order;
  const int delaysMs[] = {300, 100, 200, 100, 100, 0, 300};
  for (int i = 0; i < 7; ++i) target.PostDelayed([&order, i] { order.push_back(i); }, Ms(delaysMs[i]));
  time_.Advance(300ms);
  TimerQueue::Run();
  // Sorting by due time, with ties kept in the order added: 0 ms is index 5; 100 ms are 1, 3, 4;
  // 200 ms is 2; 300 ms are 0 and 6.
  EXPECT_EQ(order, (std::vector<int>{5, 1, 3, 4, 2, 0, 6}));
}

TEST_F(TimerQueueTest, DueTimesFollowTheMonotonicClockNotTheWallClock) {
  RunningDispatcher target;
  int ran = 0;
  target.PostDelayed([&] { ++ran; }, Ms(1000));
  // The wall clock jumps an hour back and then a day ahead: nothing changes.
  Kel::Sys::SetTimeSourceForTesting(kSomeFileTime - 3600ULL * 10000000ULL);
  TimerQueue::Run();
  Kel::Sys::SetTimeSourceForTesting(kSomeFileTime + 86400ULL * 10000000ULL);
  TimerQueue::Run();
  EXPECT_EQ(ran, 0);
  // Only the pinned monotonic time moving forward makes the call due.
  time_.Advance(1s);
  TimerQueue::Run();
  EXPECT_EQ(ran, 1);
}

TEST_F(TimerQueueTest, CancelRemovesOnlyItsCall) {
  RunningDispatcher target;
  std::vector<int> ran;
  auto add = [&](int tag, int64_t ms) {
    return TimerQueue::Add(DelayedCall{[&ran, tag] { ran.push_back(tag); }, 0, nullptr}, Ms(ms),
                           &target);
  };
  // The first call is due at once, so the Run below hands it on before it is cancelled.
  const uint32_t first = add(1, 0);
  const uint32_t second = add(2, 10);
  const uint32_t third = add(3, 10);
  EXPECT_NE(first, 0u);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  TimerQueue::Run();
  EXPECT_EQ(ran, (std::vector<int>{1}));
  TimerQueue::Cancel(first);  // already handed on: nothing happens
  TimerQueue::Cancel(0);      // no call has id 0
  TimerQueue::Cancel(second);
  time_.Advance(10ms);
  TimerQueue::Run();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_GT(add(4, 0), third);  // ids are not reused
}

TEST_F(TimerQueueTest, RecordCarryingAQueuedIdReplacesThatCall) {
  RunningDispatcher target;
  std::vector<int> ran;
  const uint32_t first =
      TimerQueue::Add(DelayedCall{[&] { ran.push_back(1); }, 0, nullptr}, Ms(10), &target);
  const uint32_t second =
      TimerQueue::Add(DelayedCall{[&] { ran.push_back(2); }, first, nullptr}, Ms(20), &target);
  EXPECT_GT(second, first);
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 1u);
  time_.Advance(10ms);
  TimerQueue::Run();
  EXPECT_TRUE(ran.empty());
  time_.Advance(10ms);
  TimerQueue::Run();
  EXPECT_EQ(ran, (std::vector<int>{2}));
}

TEST_F(TimerQueueTest, CallAddedDuringRunThatIsDueGoesOutInTheSameRun) {
  RunningDispatcher target;
  std::vector<int> order;
  // Run is still going while this call adds two more. The 0 ms one is due and goes out in the same
  // Run; the 1 ms one waits for the clock.
  target.PostDelayed(
      [&] {
        order.push_back(1);
        target.PostDelayed([&] { order.push_back(2); }, Ms(0));
        target.PostDelayed([&] { order.push_back(3); }, Ms(1));  // not yet due
      },
      Ms(0));
  TimerQueue::Run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  time_.Advance(1ms);
  TimerQueue::Run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(TimerQueueTest, ShutdownDropsQueuedCallsAndEveryLaterOne) {
  RunningDispatcher target;
  int ran = 0;
  std::atomic<int> infos{0};
  std::unique_ptr<Kel::JobInfo> info = std::make_unique<CountedInfo>(infos);
  target.PostDelayed([&] { ++ran; }, Ms(0), info);
  // Shutdown destroys the queued record, and with it the info; the counter shows that.
  TimerQueue::Shutdown();
  EXPECT_EQ(infos.load(), 1);
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 0u);
  info = std::make_unique<CountedInfo>(infos);
  // After Shutdown, Add refuses with id 0 and still destroys the info it was given.
  EXPECT_EQ(TimerQueue::Add(DelayedCall{[&] { ++ran; }, 0, std::move(info)}, Ms(0), &target), 0u);
  EXPECT_EQ(infos.load(), 2);
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 0u);
  time_.Advance(1s);
  TimerQueue::Run();
  EXPECT_EQ(ran, 0);
}

TEST_F(TimerQueueTest, DestroyedPoolTakesItsPendingCallsWithIt) {
  RunningDispatcher other;
  int otherRan = 0;
  std::atomic<int> poolRan{0};
  {
    // Leaving this scope destroys the pool, which removes its two records and leaves the other
    // dispatcher's one.
    KelThreadPool pool("", 1, kPoolKind);
    pool.PostDelayed([&] { poolRan.fetch_add(1); }, Ms(0));
    pool.PostDelayed([&] { poolRan.fetch_add(1); }, Ms(100));
    other.PostDelayed([&] { ++otherRan; }, Ms(0));
    EXPECT_EQ(TimerQueue::GetCountForTesting(), 3u);
  }
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 1u);
  time_.Advance(1s);
  TimerQueue::Run();  // would hand the pool's calls to freed memory
  EXPECT_EQ(poolRan.load(), 0);
  EXPECT_EQ(otherRan, 1);
}

TEST_F(TimerQueueTest, EmptyCallIsIgnored) {
  RunningDispatcher target;
  std::atomic<int> infos{0};
  std::unique_ptr<Kel::JobInfo> info = std::make_unique<CountedInfo>(infos);
  target.PostDelayed(std::function<void()>(), Ms(0));
  KelThreadPool pool("", 1, kPoolKind);
  pool.PostDelayed(std::function<void()>(), Ms(0), info);
  EXPECT_NE(info, nullptr);  // nothing queued: the info stays with the caller
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 1u);  // only the fake's own record
  TimerQueue::Run();  // its empty call is not posted
  // Post stores an entry for every non-null job, so an empty infos shows that Post was never
  // called for the empty call.
  EXPECT_TRUE(target.infos.empty());
}

TEST(TimerQueueDelayTest, DueTimesSaturateAtTheEndsOfTheClock) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::time_point(Clock::duration(1000000000));  // 1 s after start
  struct Case {
    const char* name;
    KelDuration delay;
    Clock::time_point expected;
  };
  const Case cases[] = {
      {"zero", KelDuration(), now},
      {"500 ms", Ms(500), now + 500ms},
      {"one tick", KelDuration(1, KelTimePrecision::Tick), now + 100ns},
      {"minus 2 s", Ms(-2000), now - 2s},
      {"largest", KelDuration(std::numeric_limits<int64_t>::max(), KelTimePrecision::Tick),
       Clock::time_point::max()},
      {"smallest", KelDuration(std::numeric_limits<int64_t>::min(), KelTimePrecision::Tick),
       Clock::time_point::min()},
      {"a thousand years",
       KelDuration(static_cast<int64_t>(1000) * 365, KelTimePrecision::Day),
       Clock::time_point::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddDelay(now, c.delay), c.expected);
  }
}

TEST_F(TimerQueueTest, AddCancelAndRunFromManyThreads) {
  constexpr int kAdders = 4;
  constexpr int kCallsEach = 300;
  constexpr int kCalls = kAdders * kCallsEach;
  // Real time: the adders' calls fall due while the runner goes round.
  Kel::Sys::ResetTimeSourceForTesting();
  KelThreadPool pool("", 2, kPoolKind);
  // The vector is sized once here and never resized, so the threads can touch different elements
  // without a lock.
  std::vector<std::atomic<int>> runs(kCalls);
  std::atomic<bool> adding{true};
  // The runner goes round as fast as it can, so calls due in 0 to 2 ms are handed on while the
  // adders are still adding.
  std::thread runner([&] {
    while (adding.load()) TimerQueue::Run();
  });
  std::vector<std::thread> adders;
  for (int a = 0; a < kAdders; ++a) {
    adders.emplace_back([&, a] {
      for (int i = 0; i < kCallsEach; ++i) {
        const int n = a * kCallsEach + i;
        const uint32_t id =
            TimerQueue::Add(DelayedCall{[&runs, n] { runs[n].fetch_add(1); }, 0, nullptr},
                            Ms(i % 3), &pool);
        // The Cancel may come before or after the hand-on, so a cancelled call runs at most once.
        if (i % 7 == 0) TimerQueue::Cancel(id);  // may come before or after the hand-on
      }
    });
  }
  for (auto& t : adders) t.join();
  adding.store(false);
  runner.join();
  // Whatever is left falls due within 2 ms; bounded rounds until the queue is empty.
  for (int i = 0; i < 20000 && TimerQueue::GetCountForTesting() > 0; ++i) {
    TimerQueue::Run();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(TimerQueue::GetCountForTesting(), 0u);
  // The counts in runs are read only after Stop has returned true.
  ASSERT_TRUE(pool.Stop(0xFFFFFFFF));
  for (int n = 0; n < kCalls; ++n) {
    SCOPED_TRACE(n);
    // The index within an adder's batch decides the rule: multiples of 7 were cancelled and may
    // have run once or not at all; every other call must have run exactly once.
    if ((n % kCallsEach) % 7 == 0) {
      EXPECT_LE(runs[n].load(), 1);
    } else {
      EXPECT_EQ(runs[n].load(), 1);
    }
  }
}

}  // namespace
