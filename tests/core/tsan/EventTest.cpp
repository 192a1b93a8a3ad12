// Event: the pulse that the download queue relies on, resets, and time-outs
// at both ends of the range.
#include "core/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/KelDuration.h"

namespace {

KelDuration Ms(int64_t ms) { return KelDuration(ms, KelTimePrecision::Millisecond); }
KelDuration Ticks(int64_t ticks) { return KelDuration(ticks, KelTimePrecision::Tick); }

const KelDuration kLongWait = Ms(20000);  // far beyond any release in these tests

// Polls until `n` threads wait on `event`, or `gone` is set; bounded at about 20 s.
bool AwaitWaiters(Event& event, uint32_t n, Event* gone = nullptr) {
  for (int i = 0; i < 20000; ++i) {
    if (event.WaitingThreadsForTesting() == n) return true;
    if (gone != nullptr && gone->TimedWait(Ms(0))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(EventTest, SetThenResetReleasesEveryWaitingThread) {
  constexpr int kWaiters = 4;
  constexpr int kRounds = 100;
  Event event(true);
  for (int r = 0; r < kRounds; ++r) {
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
      waiters.emplace_back([&] {
        if (event.TimedWait(kLongWait)) released.fetch_add(1);
      });
    }
    ASSERT_TRUE(AwaitWaiters(event, kWaiters)) << "round " << r;
    event.Set();
    event.Reset();
    for (auto& t : waiters) t.join();
    ASSERT_EQ(released.load(), kWaiters) << "round " << r;
    EXPECT_FALSE(event.TimedWait(Ms(0)));  // the pulse left it reset
  }
}

TEST(EventTest, ManualStaysSetAutoReleasesOnePerSet) {
  Event manual(true);
  EXPECT_FALSE(manual.TimedWait(Ms(0)));
  manual.Set();
  EXPECT_EQ(manual.Wait(), 0u);
  EXPECT_TRUE(manual.TimedWait(Ms(0)));
  manual.Reset();
  EXPECT_FALSE(manual.TimedWait(Ms(1)));

  Event automatic(false);
  automatic.Set();
  EXPECT_TRUE(automatic.TimedWait(Ms(0)));
  EXPECT_FALSE(automatic.TimedWait(Ms(0)));
  automatic.Set();
  EXPECT_EQ(automatic.Wait(), 0u);
  EXPECT_FALSE(automatic.TimedWait(Ms(1)));
}

// Runs a timed wait on a thread; false in `finished` when it had not returned
// after 10 s (the event is then set so the thread can end).
struct TimedWaitRun {
  bool finished = false;
  bool result = false;
};

TimedWaitRun RunTimedWait(Event& event, const KelDuration& timeout) {
  TimedWaitRun run;
  Event done(true);
  std::thread waiter([&] {
    run.result = event.TimedWait(timeout);
    done.Set();
  });
  run.finished = done.TimedWait(Ms(10000));
  if (!run.finished) event.Set();
  waiter.join();
  return run;
}

TEST(EventTest, NegativeTimeOutsDoNotWaitForEver) {
  const KelDuration cases[] = {Ms(-1), Ms(-4294967295LL), Ms(-4294967296LL), Ticks(-1),
                               Ticks(INT64_MIN)};
  for (const KelDuration& timeout : cases) {
    SCOPED_TRACE(timeout.Get(KelTimePrecision::Tick));
    Event event(true);
    const TimedWaitRun run = RunTimedWait(event, timeout);
    EXPECT_TRUE(run.finished);
    EXPECT_FALSE(run.result);
  }
}

TEST(EventTest, HugeTimeOutsWaitWithoutLimit) {
  const KelDuration cases[] = {Ms(0xFFFFFFFFLL), Ms(0x100000000LL), Ms(0x100000005LL),
                               Ticks(INT64_MAX)};
  for (const KelDuration& timeout : cases) {
    SCOPED_TRACE(timeout.Get(KelTimePrecision::Tick));
    Event event(true);
    Event done(true);
    bool result = false;
    std::thread waiter([&] {
      result = event.TimedWait(timeout);
      done.Set();
    });
    // A wait that wrapped to a few milliseconds would end by itself first.
    EXPECT_TRUE(AwaitWaiters(event, 1, &done));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.TimedWait(Ms(0)));
    event.Set();
    waiter.join();
    EXPECT_TRUE(result);
  }
}

}  // namespace
