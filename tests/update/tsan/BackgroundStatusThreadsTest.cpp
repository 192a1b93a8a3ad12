// The background status written by several workers while the dialog reads it,
// and the changed callback under concurrency.
#include "update/BackgroundStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/Event.h"
#include "core/KelDuration.h"

namespace {

const KelDuration kBound(10, KelTimePrecision::Second);

class BackgroundStatusThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { BackgroundStatus::ResetForTesting(); }
  void TearDown() override { BackgroundStatus::ResetForTesting(); }
};

TEST_F(BackgroundStatusThreadsTest, EveryNotifyingChangeFromEveryThreadIsReported) {
  constexpr int kWriters = 6;
  constexpr int kRounds = 400;
  std::atomic<int> notified{0};
  BackgroundStatus::SetChangedCallback([&notified] { notified.fetch_add(1); });

  std::atomic<bool> stop{false};
  std::thread reader([&stop] {
    while (!stop.load()) {
      // What the dialog's refresh reads.
      if (BackgroundStatus::IsActive()) {
        const auto progress = BackgroundStatus::GetProgress();
        if (progress && BackgroundStatus::GetShowDetails()) {
          EXPECT_FALSE(progress->GetSpeedText().empty());
        }
      }
      EXPECT_FALSE(BackgroundStatus::GetTimeRemainingText().empty());
      (void)BackgroundStatus::GetStatusText();
      (void)BackgroundStatus::IsIndeterminate();
      (void)BackgroundStatus::HasFailed();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < kRounds; ++i) {
        BackgroundStatus::SetStatusText("worker " + std::to_string(w));  // no notification
        BackgroundStatus::SetShowDetails(i % 2 == 0);
        if (i % 7 == 0) BackgroundStatus::SetFailed();
        switch (i % 4) {
          case 0: BackgroundStatus::StartProgress(static_cast<uint64_t>(i)); break;
          case 1: BackgroundStatus::SetProgress(std::make_shared<Kel::DownloadProgress>()); break;
          case 2: BackgroundStatus::BeginIndeterminate(); break;
          default: BackgroundStatus::Reset(); break;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(notified.load(), kWriters * kRounds);
  // The last change of every writer was a Reset.
  EXPECT_FALSE(BackgroundStatus::IsActive());
  EXPECT_EQ(BackgroundStatus::GetStatusText().rfind("worker ", 0), 0u);
}

// The callback runs without the record's lock: a callback that waits for a
// lock held by a thread that is reading the record gets it, instead of the two
// waiting for each other for ever (bounded here, so a failure does not hang).
TEST_F(BackgroundStatusThreadsTest, CallbackDoesNotHoldTheRecordAgainstOtherThreads) {
  // Stands for a lock of the dialog: reset while the reader holds it.
  Event dialogLockFree(true);
  Event callbackEntered(true);
  std::atomic<bool> readerRead{false};
  std::thread reader([&] {
    callbackEntered.TimedWait(kBound);
    (void)BackgroundStatus::IsActive();  // with the dialog's lock held
    readerRead = true;
    dialogLockFree.Set();
  });

  std::atomic<bool> callbackGotLock{false};
  BackgroundStatus::SetChangedCallback([&] {
    callbackEntered.Set();
    callbackGotLock = dialogLockFree.TimedWait(kBound);
  });
  BackgroundStatus::StartProgress(100);
  reader.join();
  EXPECT_TRUE(callbackGotLock.load());
  EXPECT_TRUE(readerRead.load());
}

// After SetChangedCallback returns, the old callback is not running any more
// on another thread, so its owner may go away.
TEST_F(BackgroundStatusThreadsTest, ReplacingTheCallbackWaitsForRunningCalls) {
  Event entered(true);
  Event release(true);
  std::atomic<bool> oldCallbackDone{false};
  BackgroundStatus::SetChangedCallback([&] {
    entered.Set();
    release.TimedWait(kBound);
    oldCallbackDone = true;
  });
  std::thread notifier([] { BackgroundStatus::Reset(); });
  ASSERT_TRUE(entered.TimedWait(kBound));

  Event replacing(true);
  std::atomic<bool> doneWhenReplaced{false};
  std::thread replacer([&] {
    replacing.Set();
    BackgroundStatus::SetChangedCallback({});
    doneWhenReplaced = oldCallbackDone.load();
  });
  ASSERT_TRUE(replacing.TimedWait(kBound));
  // Give a replacement that did not wait the chance to return too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.Set();
  replacer.join();
  notifier.join();
  EXPECT_TRUE(doneWhenReplaced.load());
}

TEST_F(BackgroundStatusThreadsTest, CallbackMayReplaceItselfWithoutWaitingForItself) {
  std::atomic<int> firstRuns{0};
  std::atomic<int> secondRuns{0};
  BackgroundStatus::SetChangedCallback([&] {
    firstRuns.fetch_add(1);
    BackgroundStatus::SetChangedCallback([&secondRuns] { secondRuns.fetch_add(1); });
  });
  std::thread worker([] {
    BackgroundStatus::BeginIndeterminate();
    BackgroundStatus::Reset();
  });
  worker.join();
  EXPECT_EQ(firstRuns.load(), 1);
  EXPECT_EQ(secondRuns.load(), 1);
}

}  // namespace
