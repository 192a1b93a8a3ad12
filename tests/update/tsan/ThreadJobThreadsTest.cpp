// Jobs shared between the thread that runs the work and the one that hooks,
// polls and aborts it.
#include "update/ThreadJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Event.h"
#include "core/KelDuration.h"
#include "core/KelThread.h"

namespace {

using Kel::ThreadJob;

const KelDuration kBound(10, KelTimePrecision::Second);

// Work that finishes before the controller adds its callbacks, racing with
// the adds: every callback runs exactly once, on one of the two threads.
TEST(ThreadJobThreadsTest, CallbacksAddedWhileTheJobFinishesRunExactlyOnce) {
  constexpr int kRounds = 200;
  constexpr int kCallbacks = 8;
  for (int round = 0; round < kRounds; ++round) {
    auto job = std::make_shared<ThreadJob>();
    std::vector<std::atomic<int>> runs(kCallbacks);
    std::thread worker([job] { job->SetFinished(); });
    for (int i = 0; i < kCallbacks; ++i) {
      job->AddFinishedCallback([&runs, i] { runs[static_cast<size_t>(i)].fetch_add(1); });
    }
    worker.join();
    for (int i = 0; i < kCallbacks; ++i) {
      ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << "round " << round << " callback " << i;
    }
  }
}

// The work fails before the controller has set the error handler: the
// failure waits for the hook instead of ending the process.
TEST(ThreadJobThreadsTest, EarlyFailureWaitsForTheErrorHandler) {
  auto job = std::make_shared<ThreadJob>();
  Event failing(true);
  std::atomic<int> result{-1};
  std::thread worker([job, &failing, &result] {
    try {
      throw std::runtime_error("no packages");
    } catch (...) {
      failing.Set();
      result = job->Fail() ? 1 : 0;
    }
  });
  ASSERT_TRUE(failing.TimedWait(kBound));
  std::atomic<bool> handled{false};
  job->SetErrorHandler([&handled] {
    handled = true;
    return true;
  });
  worker.join();
  EXPECT_TRUE(handled.load());
  EXPECT_EQ(result.load(), 1);
}

TEST(ThreadJobThreadsTest, UnhookedFailureRethrowsOnceTheWaitIsOver) {
  ThreadJob::SetHookWaitForTesting(30);
  auto job = std::make_shared<ThreadJob>();
  std::atomic<bool> rethrown{false};
  std::thread worker([job, &rethrown] {
    try {
      try {
        throw std::runtime_error("boom");
      } catch (...) {
        job->Fail();
      }
    } catch (const std::runtime_error&) {
      rethrown = true;
    }
  });
  worker.join();
  ThreadJob::SetHookWaitForTesting(0);
  EXPECT_TRUE(rethrown.load());
}

// Abort while a failure waits for its hook: the failure goes ahead at once,
// as the failure of an aborted job.
TEST(ThreadJobThreadsTest, AbortReleasesAFailureWaitingForItsHook) {
  auto job = std::make_shared<ThreadJob>();
  job->AddFinishedCallback([] {});  // not a hook
  Event failing(true);
  std::atomic<bool> rethrown{false};
  auto thread = std::make_shared<KelThread>(
      [job, &failing, &rethrown] {
        try {
          try {
            throw std::runtime_error("aborted download");
          } catch (...) {
            failing.Set();
            job->Fail();
          }
        } catch (const std::runtime_error&) {
          rethrown = true;
        }
      },
      "Repair dynamic content thread", 5, true);
  job->SetThread(thread);
  thread->Resume();
  ASSERT_TRUE(failing.TimedWait(kBound));
  job->Abort();  // joins: returns only once Fail has gone ahead
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_TRUE(rethrown.load());
}

TEST(ThreadJobThreadsTest, AbortSetsTheFlagRunsTheHandlerAndJoinsTheThread) {
  auto job = std::make_shared<ThreadJob>();
  Event started(true);
  std::atomic<int> polls{0};
  auto thread = std::make_shared<KelThread>(
      [job, &started, &polls] {
        started.Set();
        while (!job->IsAborted()) {
          polls.fetch_add(1);
          std::this_thread::yield();
        }
      },
      "Verifying local data", 5, true);
  job->SetThread(thread);
  std::atomic<bool> handlerSawFlag{false};
  job->SetAbortHandler([&] { handlerSawFlag = job->IsAborted(); });
  thread->Resume();
  ASSERT_TRUE(started.TimedWait(kBound));
  job->Abort();
  EXPECT_TRUE(handlerSawFlag.load());
  EXPECT_FALSE(thread->IsRunning());  // joined before Abort returned
  EXPECT_FALSE(job->IsFinished());
}

// A job aborted from its own thread (a queue aborting its run from inside)
// must not try to join itself.
TEST(ThreadJobThreadsTest, AbortOnTheJobsOwnThreadDoesNotJoinIt) {
  auto job = std::make_shared<ThreadJob>();
  std::atomic<int> handlerRuns{0};
  job->SetAbortHandler([&handlerRuns] { handlerRuns.fetch_add(1); });
  auto thread = std::make_shared<KelThread>([job] { job->Abort(); }, "Content Download Thread",
                                            5, true);
  job->SetThread(thread);
  thread->Resume();
  thread->Join();
  EXPECT_TRUE(job->IsAborted());
  EXPECT_EQ(handlerRuns.load(), 1);
}

// The abort flag is polled by another thread while the UI thread sets it.
TEST(ThreadJobThreadsTest, PollersSeeTheAbortFlag) {
  auto job = std::make_shared<ThreadJob>();
  std::vector<std::thread> pollers;
  std::atomic<int> stopped{0};
  for (int i = 0; i < 4; ++i) {
    pollers.emplace_back([job, &stopped] {
      while (!job->IsAborted()) std::this_thread::yield();
      stopped.fetch_add(1);
    });
  }
  job->Abort();
  for (auto& t : pollers) t.join();
  EXPECT_EQ(stopped.load(), 4);
}

}  // namespace
