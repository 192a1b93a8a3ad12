// PeriodicTimer with a shortened minute: it fires again and again on one
// thread, stops at once however early Stop comes, and a restart replaces the
// running thread.
#include "core/PeriodicTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/Event.h"
#include "core/KelDuration.h"

namespace {

using namespace std::chrono_literals;

KelDuration Ms(int64_t ms) { return KelDuration(ms, KelTimePrecision::Millisecond); }

// The callback is a plain function, so what it reports lives here.
std::atomic<int> g_calls{0};
std::mutex g_threadsMutex;
std::set<std::thread::id> g_threads;
Event* g_thirdCall = nullptr;
Event* g_inCallback = nullptr;
Event* g_leaveCallback = nullptr;

void CountCall() {
  {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    g_threads.insert(std::this_thread::get_id());
  }
  if (g_calls.fetch_add(1) + 1 == 3 && g_thirdCall != nullptr) g_thirdCall->Set();
}

void BlockInCall() {
  g_calls.fetch_add(1);
  g_inCallback->Set();
  g_leaveCallback->Wait();
}

class PeriodicTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.store(0);
    g_threads.clear();
  }
  void TearDown() override { PeriodicTimer::SetMinuteForTesting(std::chrono::nanoseconds(0)); }
};

TEST_F(PeriodicTimerTest, FiresEveryIntervalOnOneThreadUntilStopped) {
  PeriodicTimer::SetMinuteForTesting(2ms);
  Event third(true);
  g_thirdCall = &third;
  PeriodicTimer timer;
  timer.Start(&CountCall, std::chrono::minutes(1));
  ASSERT_TRUE(third.TimedWait(Ms(20000)));
  timer.Stop();
  g_thirdCall = nullptr;
  const int calls = g_calls.load();
  EXPECT_GE(calls, 3);
  std::this_thread::sleep_for(20ms);  // ten more intervals
  EXPECT_EQ(g_calls.load(), calls);  // none after Stop returned
  std::lock_guard<std::mutex> lock(g_threadsMutex);
  EXPECT_EQ(g_threads.size(), 1u);
  EXPECT_EQ(g_threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(PeriodicTimerTest, StopRightAfterStartEndsTheThreadWithoutWaitingAnInterval) {
  // The real minute: a Stop that the thread missed would hold the join for 29 minutes.
  PeriodicTimer timer;
  for (int i = 0; i < 200; ++i) {
    timer.Start(&CountCall, std::chrono::minutes(29));
    timer.Stop();
  }
  timer.Stop();  // stopping a stopped timer does nothing
  EXPECT_EQ(g_calls.load(), 0);
}

TEST_F(PeriodicTimerTest, RestartReplacesTheRunningThread) {
  PeriodicTimer::SetMinuteForTesting(2ms);
  Event third(true);
  g_thirdCall = &third;
  {
    PeriodicTimer timer;
    timer.Start(&CountCall, std::chrono::minutes(1000));  // would not fire during the test
    timer.Start(&CountCall, std::chrono::minutes(1));
    ASSERT_TRUE(third.TimedWait(Ms(20000)));
  }  // the destructor stops it
  g_thirdCall = nullptr;
  std::lock_guard<std::mutex> lock(g_threadsMutex);
  EXPECT_EQ(g_threads.size(), 1u);
}

TEST_F(PeriodicTimerTest, StopWaitsForARunningCallback) {
  PeriodicTimer::SetMinuteForTesting(1ms);
  Event in(true);
  Event leave(true);
  g_inCallback = &in;
  g_leaveCallback = &leave;
  PeriodicTimer timer;
  timer.Start(&BlockInCall, std::chrono::minutes(1));
  ASSERT_TRUE(in.TimedWait(Ms(20000)));
  std::atomic<bool> stopping{false};
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    stopping.store(true);
    timer.Stop();
    stopped.store(true);
  });
  // A loaded machine may start the stopper late; let it reach Stop before the
  // callback is released, or a second call would be fair.
  for (int i = 0; i < 20000 && !stopping.load(); ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(stopped.load());  // still inside the callback
  leave.Set();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(g_calls.load(), 1);  // the stop was seen before another call
}

TEST_F(PeriodicTimerTest, StartAndStopFromSeveralThreadsLeaveNoThreadBehind) {
  PeriodicTimer::SetMinuteForTesting(1ms);
  PeriodicTimer timer;
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < 50; ++i) {
        if ((i + c) % 2 == 0) {
          timer.Start(&CountCall, std::chrono::minutes(1));
        } else {
          timer.Stop();
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  timer.Stop();
  const int calls = g_calls.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(g_calls.load(), calls);
}

}  // namespace
