// One progress object fed by many download threads while the dialog polls it.
#include "net/DownloadProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// The reader thread below calls every getter while the writers are still adding. This checks that
// the percent stays in range and that each text stays non-empty at every moment, not only after
// the writers finish.
TEST(DownloadProgressThreadsTest, ConcurrentAddsAreAllCountedWhileReadersPoll) {
  constexpr int kWriters = 12;
  constexpr int kPieces = 2000;
  constexpr uint64_t kPiece = 4096;
  Kel::DownloadProgress progress;
  // The total is one byte more than all writers add together (12 × 2000 × 4096 + 1). No add can
  // reach the total or be clipped by it, so the final done must equal the exact sum.
  progress.SetTotal(kWriters * kPieces * kPiece + 1);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const float percent = progress.GetPercent();
      EXPECT_GE(percent, 0.0f);
      EXPECT_LE(percent, 100.0f);
      EXPECT_FALSE(progress.GetProgressText().empty());
      EXPECT_FALSE(progress.GetSpeedText().empty());
      (void)progress.GetRemainingTime();
      // The test counts the reader's loops to prove that at least one poll ran before stop was
      // set.
      reads.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < kPieces; ++i) {
        progress.Add(kPiece);
        // Each writer adds one secondary step at i = 0, 40, …, 1960, which is 50 times. Twelve
        // writers give 600 steps, the number the final text expects.
        if (i % 40 == 0) progress.AddSecondaryDone(1);
      }
    });
  }
  for (auto& t : writers) t.join();
  // Stop is raised only after every writer has joined, so the reader's last polls see the finished
  // counts.
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(progress.GetDone(), kWriters * kPieces * kPiece);
  // Once a secondary total is set, the text is expected to show the secondary counts: 12 × 2000 /
  // 40 = 600 done over a total of 1.
  progress.SetSecondaryTotal(1);
  EXPECT_EQ(progress.GetProgressText(),
            std::to_string(kWriters * kPieces / 40) + " B / 1 B");
}

// Set-done compares and updates in one step, so it races cleanly with adds
// from other threads; done never passes the total.
TEST(DownloadProgressThreadsTest, SetDoneRacesCleanlyWithAdds) {
  constexpr int kThreads = 6;
  constexpr uint64_t kSteps = 3000;
  constexpr uint64_t kTotal = 1000000;
  Kel::DownloadProgress progress;
  progress.SetTotal(kTotal);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 1; i <= kSteps; ++i) {
        if (t % 2 == 0) {
          // Even threads (t = 0, 2, 4) set done up to 3000 × 400 + 4 = 1,200,004, past the
          // 1,000,000 total. Odd threads add 3 × 3000 × 300 = 2.7 million in all. Both paths push
          // past the total.
          progress.SetDone(i * 400 + static_cast<uint64_t>(t));
        } else {
          progress.Add(300);
        }
        // The check runs inside the loop, so a brief overshoot while another thread writes would
        // be caught, not only the final value.
        EXPECT_LE(progress.GetDone(), kTotal);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(progress.GetDone(), kTotal);
}

}  // namespace
