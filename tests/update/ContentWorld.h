// ContentWorld.h: a generated planet-data world (content_world.py) in a
// temporary installation root that is the current folder, an update server
// naming two download servers on loopback, and the driving of one content
// download run with a bound on its time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "config/AppFolders.h"
#include "config/OptionStore.h"
#include "config/RegistrySetting.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/KelThread.h"
#include "net/DownloadManager.h"
#include "packages/ZipManager.h"
#include "platform/MessageBox.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/update/tsan/FakeWorker.h"
#include "update/BackgroundStatus.h"
#include "update/ContentDownload.h"
#include "update/DownloadQueue.h"
#include "update/HandledPackageRecord.h"
#include "update/PlanetList.h"
#include "update/ThreadJob.h"
#include "update/WorkerController.h"

namespace Kel::Test::ContentTesting {

namespace fs = std::filesystem;
namespace CD = Kel::ContentDownload;

inline std::string WorldScript() { return SourceDir() + "/tests/update/content_world.py"; }

// Turns a hang into a failure: after `seconds` it prints every thread's
// stack (when gdb is there) and aborts the test process.
class Watchdog {
 public:
  explicit Watchdog(int seconds) : thread_([this, seconds] { Run(seconds); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void Run(int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
    const std::string command = "gdb -p " + std::to_string(getpid()) +
                                " -batch -ex 'thread apply all bt' 1>&2 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "watchdog: no stacks\n");
    std::fprintf(stderr, "watchdog: hung for %d s\n", seconds);
    std::abort();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Waits (bounded) until `condition` holds.
template <class Condition>
bool WaitUntil(Condition condition, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class ContentWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = top_.Path() / "Install Root";  // mixed case and a blank
    serve_ = top_.Path() / "serve";
    fs::create_directories(root_);
    fs::create_directories(serve_);
    previous_ = fs::current_path();
    fs::current_path(root_);
    SetSiteNameForTesting("pro01");
    ReplaceOptionStore(std::make_unique<OptionStore>());
    // The list is process-wide and a missing file keeps it: start each test
    // without the planets an earlier one loaded.
    CD::ResetPlanetListForTesting();
    Kel::DownloadManager::ResetForTesting();
    DownloadQueue::SetBackOffForTesting(200);
    KelThread::SetJoinLimitForTesting(60000);
    Kel::ThreadJob::SetHookWaitForTesting(100);
    previousBox_ = Kel::Sys::SetMessageBoxHandler(
        [](const std::string&, const std::string&, uint32_t) { return Kel::Sys::kMessageBoxIdOk; });
  }

  void TearDown() override {
    CD::Shutdown();
    CD::ResetForTesting();
    CD::ResetPlanetListForTesting();
    Kel::ZipManager::ResetFileDescsForTesting();
    Kel::DownloadManager::ResetForTesting();
    DownloadQueue::SetBackOffForTesting(0);
    KelThread::SetJoinLimitForTesting(0);
    Kel::ThreadJob::SetHookWaitForTesting(0);
    AppFolders::SetPackageFolder("");
    Kel::Sys::SetMessageBoxHandler(previousBox_);
    ReplaceOptionStore(std::make_unique<OptionStore>());
    fs::current_path(previous_);
  }

  // The world; returns the numbers content_world.py prints (wanted, fetched).
  std::string MakeWorld(int seed, int files = 200) {
    return RunPython("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
                     {WorldScript(), "make", root_.string(), serve_.string(), std::to_string(seed),
                      std::to_string(files)});
  }
  // The world of `spec` (see content_world.py small), its descriptors loaded
  // and the index forgotten; the stored size of each file, by name.
  std::map<std::string, uint64_t> SmallWorld(const std::string& spec) {
    const std::string out =
        RunPython("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
                  {WorldScript(), "small", root_.string(), spec});
    Kel::ZipManager::ResetFileDescsForTesting();
    Kel::ZipManager::SetDirectory(AppFolders::GetProgramDataFolder());
    CD::ResetForTesting();
    std::map<std::string, uint64_t> sizes;
    for (const std::string& line : Split(out, '\n')) {
      const std::vector<std::string> f = Split(line, ' ');
      if (f.size() >= 4) sizes[line.substr(0, line.size() - f[f.size() - 1].size() - f[f.size() - 2].size() - f[f.size() - 3].size() - 3)] = std::stoull(f[f.size() - 2]);
    }
    return sizes;
  }

  std::string Verify() {
    const std::string out = RunPython(
        "import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
        {WorldScript(), "verify", root_.string()});
    return out.substr(0, out.find_last_not_of('\n') + 1);
  }
  // A value of manifest.json, read by Python.
  std::string Manifest(const std::string& expression) {
    const std::string out = RunPython(
        "import json, sys\nm = json.load(open(sys.argv[1]))\nv = " + expression +
            "\nprint('\\n'.join(v) if isinstance(v, list) else v)\n",
        {(root_ / "manifest.json").string()});
    return out;
  }

  // Servers: S0 names S1 and S2; their faults come from rules files that may
  // be rewritten between requests.
  void StartServers() {
    rules1_ = top_.Path() / "rules1.txt";
    rules2_ = top_.Path() / "rules2.txt";
    WriteFileBytes(rules1_, "");
    WriteFileBytes(rules2_, "");
    s1_ = std::make_unique<LocalHttpServer>(serve_, std::vector<std::string>{"--rules", rules1_.string()});
    s2_ = std::make_unique<LocalHttpServer>(serve_, std::vector<std::string>{"--rules", rules2_.string()});
    fs::create_directories(top_.Path() / "update");
    WriteFileBytes(top_.Path() / "update" / "download_servers.xml",
                   "<downloadServers><downloadServer>" + s1_->Url("/") + "</downloadServer><downloadServer>" +
                       s2_->Url("/") + "</downloadServer></downloadServers>");
    s0_ = std::make_unique<LocalHttpServer>(top_.Path() / "update");
    ApplyOptionOverrides({"web.update.url=" + s0_->Url("/"), "web.download.url=http://127.0.0.1:9/",
                          "download.password=test", "client.store_public_user_files_locally=true"});
    SetRegistryString(Kel::Settings::ReqPlanetList, "1:101");
    AppFolders::Setup(AppFolders::kSetupRecord | AppFolders::kSetupCreate);
  }

  // One run over the mandatory packages: the job (null when there was
  // nothing to do) after its thread has ended. `retry` answers the run's
  // failure questions, counted in `questions_`.
  std::shared_ptr<Kel::ThreadJob> RunOnce(std::function<bool(int)> retry = [](int) { return true; }) {
    CD::Initialize();
    std::set<uint16_t> ids;
    CD::AddMandatoryPackages(ids);
    const CD::UpdatedFileSet files = CD::GetPendingFiles(ids);
    std::shared_ptr<Kel::ThreadJob> job = CD::StartDownloadThread(files);
    if (!job) return job;
    job->SetErrorHandler([this, retry] { return retry(++questions_); });
    EXPECT_TRUE(WaitUntil([] { return !CD::IsDownloadThreadRunning(); }, 240)) << "the run did not end";
    return job;
  }

  // GET request paths of a server's log below /dynamic_content.
  static std::vector<std::string> ContentGets(LocalHttpServer& server) {
    std::vector<std::string> paths;
    for (const auto& r : server.Requests()) {
      if (r.method == "GET" && r.path.rfind("/dynamic_content/", 0) == 0) paths.push_back(r.path);
    }
    return paths;
  }

  fs::path ContentFolder() const { return root_ / "out/public_users_data/dynamic_content"; }

  TempDir top_;
  TempDir registry_;
  ScopedEnv registryEnv_{"KEL_REGISTRY_DIR", registry_.Str()};
  fs::path root_;
  fs::path serve_;
  fs::path previous_;
  fs::path rules1_;
  fs::path rules2_;
  std::unique_ptr<LocalHttpServer> s0_;
  std::unique_ptr<LocalHttpServer> s1_;
  std::unique_ptr<LocalHttpServer> s2_;
  std::atomic<int> questions_{0};
  Kel::Sys::MessageBoxHandler previousBox_;
};

// The worker controller as the main dialog drives it, its callbacks logged:
// "finished <name>", "failed, close" or "failed, stay", and "ask: <text>"
// for a question, answered with no retry.
class ContentWorkersTest : public ContentWorldTest {
 protected:
  void SetUp() override {
    ContentWorldTest::SetUp();
    WorkerController::ResetForTesting();
    Kel::HandledPackageRecord::Clear();
    WorkerController::SetFinishedCallback(
        [this](std::shared_ptr<Kel::ICLWorker> w) { log_.Add("finished " + w->GetName()); });
    WorkerController::SetFailedCallback([this](bool close) { log_.Add(close ? "failed, close" : "failed, stay"); });
    WorkerController::SetAskRetryCallback([this](const char* text) {
      log_.Add(std::string("ask: ") + text);
      return false;
    });
  }
  void TearDown() override {
    WorkerController::ResetForTesting();
    Kel::HandledPackageRecord::Clear();
    BackgroundStatus::ResetForTesting();
    ContentWorldTest::TearDown();
  }

  Log log_;
};

}  // namespace Kel::Test::ContentTesting
