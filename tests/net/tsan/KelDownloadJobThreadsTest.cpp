// Several download jobs at once on their own threads, as a pool runs them:
// each writes only its own file, all feed one progress record, and an abort
// raised by another thread ends only the job whose flag it is.
#include "net/KelDownloadJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/TextUtils.h"
#include "net/DownloadProgress.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::KelDownloadJob;
namespace fs = std::filesystem;

// Each job gets its own instance, so its counters and abort flag belong to that job alone. All
// instances forward bytes into one shared DownloadProgress. The fields are atomic because the job
// thread writes them while the test thread reads them.
class SharedProgressCallback final : public KelDownloadJob::ICallback {
 public:
  explicit SharedProgressCallback(Kel::DownloadProgress& progress) : progress_(progress) {}
  void OnJobDone(const KelDownloadJob::Target&, bool failed) override {
    done.fetch_add(1);
    // This keeps the last outcome reported; each job is expected to call it exactly once.
    this->failed = failed;
  }
  bool OnFailed(const KelDownloadJob::Target&, const std::string&) override {
    questions.fetch_add(1);
    // Returning false declines the failure question. The test expects zero questions, so even the
    // aborted job must end without asking.
    return false;
  }
  void SetStatusText(const std::string&) override {}
  void AddProgress(uint64_t bytes) override {
    progress_.Add(bytes);
    received.fetch_add(bytes);
  }
  void NotifyState(int) override {}
  // The job polls this flag; the test raises it only on the callback of job 0.
  bool IsAborted() override { return abort.load(); }

  std::atomic<bool> abort{false};
  std::atomic<int> done{0};
  std::atomic<int> questions{0};
  std::atomic<uint64_t> received{0};
  std::atomic<bool> failed{false};

 private:
  Kel::DownloadProgress& progress_;
};

TEST(KelDownloadJobThreadsTest, ConcurrentJobsKeepToTheirOwnFilesAndFlags) {
  constexpr int kJobs = 4;
  constexpr size_t kSize = 40000;
  Kel::Test::TempDir served, destination;
  std::vector<KelDownloadJob::Target> targets;
  fs::create_directories(served.Path() / "pub");
  for (int j = 0; j < kJobs; ++j) {
    Kel::Test::WriteFileBytes(served.Path() / "pub" / ("f" + std::to_string(j) + ".bin"),
                              std::string(kSize, static_cast<char>('a' + j)));
  }
  // Job 0 trickles so that it is still running when its flag is raised.
  Kel::Test::LocalHttpServer server(served.Path(), {"--fault", "/pub/f0.bin=drip:1000:20"});
  for (int j = 0; j < kJobs; ++j) {
    KelDownloadJob::Target target;
    target.path = "f" + std::to_string(j) + ".bin";
    target.expectedSize = kSize;
    // The first 40 hex characters of sha1sum's output are the digest, which is decoded into the
    // 20-byte expected hash.
    const std::string hex =
        Kel::Test::RunProgram({"sha1sum", (served.Path() / "pub" / target.path).string()}).out.substr(0, 40);
    HexDecode(hex, target.expectedSha1.data(), 20);
    target.displayName = target.path;
    targets.push_back(target);
  }

  Kel::DownloadProgress progress;
  progress.SetTotal(kJobs * kSize);
  std::vector<std::unique_ptr<SharedProgressCallback>> callbacks;
  std::vector<std::thread> threads;
  for (int j = 0; j < kJobs; ++j) callbacks.push_back(std::make_unique<SharedProgressCallback>(progress));
  for (int j = 0; j < kJobs; ++j) {
    threads.emplace_back([&, j] {
      // Every job gets the same single "/pub/" base URL and the same destination folder, but its
      // own target and callback.
      KelDownloadJob job({{server.Url("/pub/"), "", ""}}, targets[j], destination.Str(), callbacks[j].get(), true);
      job.Run();
    });
  }
  // The loop waits up to about 10 s until job 0 has received bytes, so the abort lands
  // mid-transfer and not before the job starts.
  for (int i = 0; i < 1000 && callbacks[0]->received.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  callbacks[0]->abort = true;
  for (std::thread& thread : threads) thread.join();

  EXPECT_TRUE(callbacks[0]->failed.load());
  // The aborted job must leave no file at its destination.
  EXPECT_FALSE(fs::exists(destination.Path() / "f0.bin"));
  for (int j = 0; j < kJobs; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(callbacks[j]->done.load(), 1);
    EXPECT_EQ(callbacks[j]->questions.load(), 0);
    if (j == 0) continue;
    EXPECT_FALSE(callbacks[j]->failed.load());
    EXPECT_EQ(Kel::Test::ReadFileBytes(destination.Path() / targets[j].path),
              std::string(kSize, static_cast<char>('a' + j)));
  }
  // Three finished jobs add 3 × 40000 bytes, and job 0 adds only what it received before the
  // abort. Equality shows that no add from any thread was lost or counted twice.
  EXPECT_EQ(progress.GetDone(), (kJobs - 1) * kSize + callbacks[0]->received.load());
}

}  // namespace
