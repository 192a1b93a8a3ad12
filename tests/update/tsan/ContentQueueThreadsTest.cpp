// The download queue, its threads and writer, and the file collector under
// concurrency: aborts from another thread at seeded moments while status
// queries and rebuilds run alongside, shut-down during a run, thread counts.
// Afterwards nothing is counted twice or stranded, nothing hangs, and a new
// run completes the set. A watchdog turns a hang into a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/update/ContentWorld.h"
#include "update/FileCollector.h"

namespace Kel::Test::ContentTesting {
namespace {

class ContentQueueThreadsTest : public ContentWorldTest {};

int Seeds() {
  const char* text = std::getenv("KEL_CONTENT_STRESS_SEEDS");
  return text ? std::max(1, std::atoi(text)) : 6;
}

TEST_F(ContentQueueThreadsTest, AnEmptySlotIsIdleAndTheSettingGivesTheThreadCount) {
  Watchdog watchdog(120);
  DownloadQueue::WaitForType(CD::Type::Background);  // idle from the start
  DownloadQueue::WaitForType(CD::Type::Immediate);
  struct Case {
    DWORD setting;
    size_t threads;
  };
  for (const Case c : {Case{3, 3}, Case{0, 1}, Case{12, 12}}) {
    SetRegistryDword(Kel::Settings::DownloadThreadCount, c.setting);
    DownloadQueue::StartThreads();
    DownloadQueue::StartThreads();  // a second start adds nothing
    EXPECT_EQ(DownloadQueue::GetDownloadThreadCountForTesting(), c.threads) << c.setting;
    DownloadQueue::StopThreads();
    EXPECT_EQ(DownloadQueue::GetDownloadThreadCountForTesting(), 0u);
  }
}

TEST_F(ContentQueueThreadsTest, AbortsAtSeededMomentsLeaveNothingStrandedAndANewRunCompletes) {
  Watchdog watchdog(600);
  MakeWorld(23, 150);
  StartServers();
  // Some failures and slow answers widen the windows the aborts fall into.
  WriteFileBytes(rules1_,
                 "/dynamic_content/territories/*/f01* status:500\n"
                 "/dynamic_content/* drip:2048:2\n");
  const DWORD threadCounts[] = {12, 1, 3, 32};
  for (int seed = 1; seed <= Seeds(); ++seed) {
    std::mt19937 random(static_cast<uint32_t>(seed));
    // Other thread counts give other interleavings.
    SetRegistryDword(Kel::Settings::DownloadThreadCount, threadCounts[seed % 4]);
    CD::Shutdown();
    CD::Initialize();
    std::set<uint16_t> ids;
    CD::AddMandatoryPackages(ids);
    const auto job = CD::StartDownloadThread(CD::GetPendingFiles(ids));
    if (!job) break;  // all done already
    job->SetErrorHandler([] { return true; });
    // Tools page and client-end events alongside.
    std::atomic<bool> stop{false};
    std::thread background([&] {
      while (!stop.load()) {
        CD::QueryPackageStatus(101, [](bool, uint64_t, uint64_t) {});
        CD::InvalidateIndex();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    std::thread ui([] { CD::AbortDownloadRun(); });
    ui.join();
    stop.store(true);
    background.join();
    EXPECT_FALSE(CD::IsDownloadThreadRunning()) << "seed " << seed;
    EXPECT_EQ(DownloadQueue::GetPendingCount(CD::Type::Background), 0) << "seed " << seed;
    EXPECT_EQ(DownloadQueue::GetPendingCount(CD::Type::Immediate), 0) << "seed " << seed;
    EXPECT_LE(job->GetProgress()->GetDone(), job->GetProgress()->GetTotal());
    CD::RebuildIndex();
  }
  WriteFileBytes(rules1_, "");
  const auto last = RunOnce();
  if (last) {
    EXPECT_TRUE(last->IsFinished());
  }
  EXPECT_EQ(Verify(), "OK");
  std::set<uint16_t> ids;
  CD::AddMandatoryPackages(ids);
  EXPECT_TRUE(CD::GetPendingFiles(ids).empty());
}

TEST_F(ContentQueueThreadsTest, ShutdownDuringARunReturns) {
  Watchdog watchdog(300);
  MakeWorld(29, 80);
  StartServers();
  WriteFileBytes(rules1_, "/dynamic_content/* drip:256:5\n");
  CD::Initialize();
  std::set<uint16_t> ids;
  CD::AddMandatoryPackages(ids);
  const auto job = CD::StartDownloadThread(CD::GetPendingFiles(ids));
  ASSERT_TRUE(job);
  ASSERT_TRUE(WaitUntil([&] { return job->GetProgress()->GetDone() > 0; }, 60));
  CD::AbortDownloadRun();
  CD::Shutdown();
  EXPECT_FALSE(DownloadQueue::AreThreadsRunning());
  EXPECT_FALSE(FileCollector::IsRunning());
  EXPECT_EQ(DownloadQueue::GetPendingCount(CD::Type::Background), 0);
  EXPECT_FALSE(job->IsFinished());
}

// A shut-down without an abort first drops the run's requests: the run ends
// unfinished, it is not reported as done.
TEST_F(ContentQueueThreadsTest, ShutdownWithoutAnAbortLeavesTheRunUnfinished) {
  Watchdog watchdog(300);
  MakeWorld(41, 80);
  StartServers();
  WriteFileBytes(rules1_, "/dynamic_content/* drip:256:5\n");
  CD::Initialize();
  std::set<uint16_t> ids;
  CD::AddMandatoryPackages(ids);
  const auto job = CD::StartDownloadThread(CD::GetPendingFiles(ids));
  ASSERT_TRUE(job);
  ASSERT_TRUE(WaitUntil([&] { return job->GetProgress()->GetDone() > 0; }, 60));
  CD::Shutdown();
  ASSERT_TRUE(WaitUntil([] { return !CD::IsDownloadThreadRunning(); }, 60));
  EXPECT_FALSE(job->IsFinished());
  EXPECT_EQ(DownloadQueue::GetPendingCount(CD::Type::Background), 0);
  EXPECT_FALSE(CD::GetPendingFiles(ids).empty());
}

// A shut-down racing the run's queueing: whatever the order, the run ends
// (nothing is queued where no thread will take it) and is not finished.
TEST_F(ContentQueueThreadsTest, ShutdownRightAfterTheStartEndsTheRun) {
  Watchdog watchdog(300);
  MakeWorld(53, 400);
  StartServers();
  WriteFileBytes(rules1_, "/dynamic_content/* drip:256:5\n");
  for (int round = 0; round < 3; ++round) {
    CD::Initialize();
    std::set<uint16_t> ids;
    CD::AddMandatoryPackages(ids);
    const auto job = CD::StartDownloadThread(CD::GetPendingFiles(ids));
    ASSERT_TRUE(job);
    CD::Shutdown();
    ASSERT_TRUE(WaitUntil([] { return !CD::IsDownloadThreadRunning(); }, 60)) << "round " << round;
    EXPECT_FALSE(job->IsFinished());
    EXPECT_EQ(DownloadQueue::GetPendingCount(CD::Type::Background), 0);
  }
}

// Two requests queued before the collector wakes are answered in order, each
// through its own callback.
TEST_F(ContentQueueThreadsTest, TheCollectorAnswersQueuedRequestsInOrder) {
  Watchdog watchdog(120);
  MakeWorld(31, 20);
  StartServers();
  Kel::ZipManager::SetDirectory(AppFolders::GetProgramDataFolder());
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> answers;
  auto answer = [&](const std::string& tag) {
    return [&, tag](bool ok, const CD::UpdatedFileSet& files) {
      std::lock_guard<std::mutex> guard(mutex);
      answers.push_back(tag + (ok ? " ok " : " failed ") + std::to_string(files.size()));
      cv.notify_all();
    };
  };
  FileCollector::Request({9999}, answer("a"));
  FileCollector::Request({4711}, answer("b"));
  FileCollector::Start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == 2; }));
  }
  EXPECT_EQ(answers[0].substr(0, 4), "a ok");
  EXPECT_EQ(answers[1], "b ok 0");
  FileCollector::Stop();
  EXPECT_FALSE(FileCollector::IsRunning());
}

}  // namespace
}  // namespace Kel::Test::ContentTesting
