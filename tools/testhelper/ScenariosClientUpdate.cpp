// ScenariosClientUpdate.cpp: the first half of a client update (list,
// comparison, downloads) in a process of its own, on the update manager's own
// thread, for the comparison scripts in bench/.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "tools/testhelper/Scenario.h"
#include "update/ClientUpdate.h"
#include "update/MainWindowLink.h"
#include "update/ThreadJob.h"
#include "update/UpdateException.h"
#include "update/UpdateManager.h"

namespace {

// Waits for the update's one result.
class ResultLink : public Kel::MainWindowLink {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t) override {
    if (message != Kel::kMsgClientUpdateResult) return;
    std::lock_guard<std::mutex> guard(mutex_);
    result_ = static_cast<int>(wParam);
    posted_.notify_all();
  }
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    posted_.wait_for(lock, std::chrono::minutes(10), [this] { return result_ >= 0; });
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  int result_ = -1;
};

}  // namespace

// client_update_run <update url> <folder|-> : one client update of the
// installation in the current folder. A download that succeeds moves the
// downloaded zip copies to <folder> (unless "-") instead of installing them.
// Prints "result <code> nothing" when every file was up to date, else
// "result <code> changed <files>"; the time from the start of the update to
// its result goes to standard error.
KEL_SCENARIO(client_update_run) {
  namespace UM = Kel::UpdateManager;
  if (args.size() != 2) return 64;
  SetSiteNameForTesting("pro01");
  ApplyOptionOverrides({"web.update.url=" + args[0]});
  const std::string keep = args[1];
  long changed = -1;  // -1: no download ran
  UM::SetInstallStep([&changed, keep](UM::UpdateRun& run) {
    changed = static_cast<long>(run.changes.entries.size());
    if (keep != "-") {
      std::error_code error;
      std::filesystem::rename(run.folders.download, keep, error);
      if (error) return UM::kResultApplyFailed;
    }
    return run.codeCandidate;
  });
  bool nothing = false;
  UM::SetPurgeStep([&nothing](const std::vector<FileEntry>&) {
    nothing = true;
    return true;
  });
  UM::SetErrorDialogHandler([](uint32_t id, const std::string& text, uint32_t) {
    std::fprintf(stderr, "dialog %u: %s\n", id, text.c_str());
    return UM::kDialogCancel;
  });
  UM::SetResultPauseForTesting(1);
  ResultLink link;
  Kel::SetMainWindowLink(&link);
  UM::Init();
  const auto start = std::chrono::steady_clock::now();
  UM::StartClientUpdate(std::make_shared<Kel::ThreadJob>());
  const int result = link.Wait();
  // The update's own time, without the process around it, for the
  // comparison scripts; tests read only standard output.
  std::fprintf(stderr, "update: %.1f ms\n",
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  UM::Shutdown();
  Kel::SetMainWindowLink(nullptr);
  if (nothing) {
    std::printf("result %d nothing\n", result);
  } else {
    std::printf("result %d changed %ld\n", result, changed);
  }
  std::fflush(stdout);
  return result < 0 ? 1 : 0;
}
