// MainDialogFixture.h: the main dialog with fakes all round: a FakeUiHost,
// fake views, and services that record what the dialog asks of them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "app/CTrailgateDlg.h"
#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "update/MainWindowLink.h"
#include "platform/DialogTemplates.h"
#include "tests/support/FakeDialogView.h"
#include "tests/support/FakeUiHost.h"
#include "tests/support/TestSupport.h"
#include "platform/Thread.h"
#include "update/ICLWorker.h"

namespace Kel::Test {

// A worker whose Run does nothing. Tests set its type and the flags the dialog queries, so they
// can steer the dialog's decisions.
class StubDialogWorker final : public Kel::ICLWorker {
 public:
  explicit StubDialogWorker(uint32_t type) : ICLWorker("fake"), type_(type) {}
  void Run(std::shared_ptr<Kel::ThreadJob>&) override {}
  uint32_t GetType() override { return type_; }
  bool AllowLaunchWhileRunning() override { return allowLaunch; }
  bool AllowToolsWhileRunning() override { return allowTools; }
  bool CloseLoaderWhenDone() override { return closeWhenDone; }
  // An empty page gives a default KelURI; otherwise the URI is built from page with the flag true.
  KelURI GetPageUrl() override { return page.empty() ? KelURI() : KelURI(page, true); }
  bool allowLaunch = false;
  bool allowTools = false;
  bool closeWhenDone = false;
  std::string page;

 private:
  uint32_t type_;
};

// What the fake services hold and record.
struct FakeWorld {
  // Guards only calls, through Call and Called; the service lambdas read and write the other
  // fields without it.
  std::mutex lock;
  std::shared_ptr<Kel::ICLWorker> current;
  std::shared_ptr<Kel::ICLWorker> pending;
  std::vector<std::string> calls;  // "start:1", "post:6", "pending:3", "abort", "hit:2000" ...
  // When false, abortCurrentWorker reports failure and keeps the current worker.
  std::atomic<bool> abortAgrees{true};
  bool active = false, failed = false, details = true, indeterminate = false;
  std::shared_ptr<Kel::DownloadProgress> progress;
  std::string text;
  bool canLaunch = false, updating = false, clientRunning = false, maintenance = false;
  bool updateStopped = false;
  bool damaged = false, probe = false, wow64 = true, page64 = true;
  // buildClientArguments appends this to the dialog's string and returns page64 as the 64-bit
  // choice.
  std::string switches = " -fullscreen";
  // Each setSleepBlocked call appends its argument, so the order of blocking and unblocking can be
  // checked.
  std::vector<bool> sleepBlocked;
  // Holds whatever the dialog registers through setWorkerFailedCallback, so a test can call it
  // directly.
  std::function<void(bool)> finished;  // the dialog's worker callbacks
  std::function<bool(const char*)> askRetry;

  void Call(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(what);
  }
  // Exact-match linear search over the log, done under the lock.
  bool Called(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& c : calls) {
      if (c == what) return true;
    }
    return false;
  }
};

class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the dialog and runs its OnInitDialog as DoModal would.
  void Open();
  // The fake view of the most recently created main dialog.
  Kel::Test::FakeDialogView& View() { return *dialogs_.last(Kel::Ui::kIddMain); }
  // A message with the given id and wParam and an lParam of 0.
  Kel::Ui::Message Msg(uint32_t id, uintptr_t w = 0) { return Kel::Ui::Message{id, w, 0, {}}; }
  // A close was posted (after the first `from` posts).
  bool ClosePosted(size_t from = 0);

  TempDir root_;
  // Held by pointer so that SetUp can create them after root_ exists and point them inside it.
  std::unique_ptr<ScopedEnv> registryEnv_;
  std::unique_ptr<ScopedEnv> lockEnv_;
  ScopedUiHost host_;
  FakeDialogs dialogs_;
  Kel::ScopedAppServices services_;
  // Shared so that the service lambdas, which copy this pointer, keep the world alive on their
  // own.
  std::shared_ptr<FakeWorld> world_ = std::make_shared<FakeWorld>();
  std::unique_ptr<Kel::CTrailgateDlg> dialog_;
  std::string oldDir_;
};

// The fixture is used by the ThreadSanitizer tests too, so it is defined here.



inline void MainDialogTest::SetUp() {
  registryEnv_ = std::make_unique<ScopedEnv>("KEL_REGISTRY_DIR", root_.Str() + "/registry");
  lockEnv_ = std::make_unique<ScopedEnv>("KEL_LOCK_DIR", root_.Str() + "/locks");
  char cwd[4096];
  // Saves the working folder for TearDown to restore; if getcwd fails, "/" is restored instead.
  oldDir_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
  std::filesystem::create_directories(root_.Path() / "install");
  // The dialog runs with the install folder as its working folder.
  EXPECT_EQ(chdir((root_.Path() / "install").c_str()), 0);
  // Each test starts from a fresh option store.
  ReplaceOptionStore(std::make_unique<OptionStore>());
  ::SetUserDataFolder(root_.Str() + "/userdata/");
  SetSiteNameForTesting("");
  std::filesystem::create_directories(root_.Path() / "userdata");

  // The main dialog template has only these controls.
  dialogs_.Install(Kel::Ui::kIddMain, {Kel::Ui::kIdcLaunch, Kel::Ui::kIdcTools, Kel::Ui::kIdcBrowser, Kel::Ui::kIdcProgress, Kel::Ui::kIdcStatus,
                                  Kel::Ui::kIdcTimeRemaining, Kel::Ui::kIdcSpeed, Kel::Ui::kIdcSizes});
  // Every error dialog is answered by clicking its Cancel button as soon as it opens, so no test
  // blocks on it.
  dialogs_.Install(Kel::Ui::kIddError, {Kel::Ui::kIdcErrorOk, Kel::Ui::kIdcErrorCancel, Kel::Ui::kIdcErrorMessageHeader,
                                   Kel::Ui::kIdcErrorDescriptionHeader, Kel::Ui::kIdcErrorSuggestionsHeader,
                                   Kel::Ui::kIdcErrorMessage, Kel::Ui::kIdcErrorDescription, Kel::Ui::kIdcErrorSuggestions},
                   [](FakeDialogView& view, Kel::Ui::IDialogEvents&) { view.Click(Kel::Ui::kIdcErrorCancel); });

  // The copy of the shared pointer that every lambda below captures.
  auto w = world_;
  Kel::AppServices& s = *services_;
  s.pumpDispatcher = [w] { w->Call("pump"); };
  s.runTimerQueue = [w] { w->Call("timers"); };
  s.startWorker = [w](std::shared_ptr<Kel::ICLWorker> worker) {
    w->Call("start:" + std::to_string(worker->GetType()));
    w->current = worker;
  };
  // A post fills the current slot if it is empty and otherwise replaces the pending worker, so at
  // most one worker waits.
  s.postWorker = [w](std::shared_ptr<Kel::ICLWorker> worker) {
    w->Call("post:" + std::to_string(worker->GetType()));
    if (!w->current) {
      w->current = worker;
    } else {
      w->pending = worker;
    }
  };
  s.setPendingWorker = [w](std::shared_ptr<Kel::ICLWorker> worker) {
    w->Call("pending:" + std::to_string(worker->GetType()));
    w->pending = worker;
  };
  s.clearPendingWorker = [w] { w->Call("clearPending"); w->pending.reset(); };
  // Moves pending to current only when a pending worker exists and none is current, and returns
  // whether it did.
  s.startPendingWorker = [w] {
    w->Call("startPending");
    if (!w->pending || w->current) return false;
    w->current = std::move(w->pending);
    return true;
  };
  // With no current worker, the abort counts as done; otherwise abortAgrees decides whether
  // current is dropped.
  s.abortCurrentWorker = [w] {
    w->Call("abort");
    if (!w->current) return true;
    if (!w->abortAgrees) return false;
    w->current.reset();
    return true;
  };
  // Only logs the call and reports success; current and pending are left untouched.
  s.abortCurrentAndStartPending = [w] { w->Call("abortAndStartPending"); return true; };
  s.currentWorker = [w] { return w->current; };
  s.setWorkerStartedCallback = [](auto) {};
  s.setWorkerFinishedCallback = [](auto) {};
  s.setWorkerFailedCallback = [w](std::function<void(bool)> f) { w->finished = std::move(f); };
  s.setAskRetryCallback = [w](std::function<bool(const char*)> f) { w->askRetry = std::move(f); };
  // These types (1, 6, 3) are the numbers that appear in the "start:" and "post:" log entries.
  s.makeUpdateWorker = [] { return std::make_shared<StubDialogWorker>(1); };
  s.makeValidatePaksWorker = [] { return std::make_shared<StubDialogWorker>(6); };
  s.makeDownloadDynamicContentWorker = [](uint32_t, bool) { return std::make_shared<StubDialogWorker>(3); };
  s.canLaunchClient = [w] { return w->canLaunch; };
  s.isUpdating = [w] { return w->updating; };
  s.updateWasStopped = [w] { return w->updateStopped; };
  s.isClientRunning = [w] { return w->clientRunning; };
  s.isMaintenanceMode = [w] { return w->maintenance; };
  s.checkServerVersion = [w] { w->Call("checkServerVersion"); };
  s.onClientStarted = [w] { w->Call("clientStarted"); };
  s.onClientExited = [w] { w->Call("clientExited"); };
  s.statusIsActive = [w] { return w->active; };
  s.statusHasFailed = [w] { return w->failed; };
  s.statusShowDetails = [w] { return w->details; };
  s.statusIsIndeterminate = [w] { return w->indeterminate; };
  s.statusProgress = [w] { return w->progress; };
  s.statusText = [w] { return w->text; };
  s.statusTimeRemainingText = [] { return std::string("Time remaining 00:01:00"); };
  s.statusReset = [w] { w->Call("statusReset"); };
  s.setStatusChangedCallback = [](auto) {};
  s.sendHit = [w](const Kel::Analytics::HitBase& hit, bool, int) { w->Call("hit:" + std::to_string(hit.GetStepId())); };
  s.contentInitialize = [w] { w->Call("contentInitialize"); };
  s.contentRebuildIndex = [w] { w->Call("rebuildIndex"); };
  s.findAndSendCrashReports = [w] { w->Call("crashReports"); return w->damaged; };
  s.connectivityProbe = [w] { return w->probe; };
  s.startPageFacts = [] {
    Kel::StartPageFacts f;
    f.memoryMB = 16384;
    f.osName = "Debian GNU/Linux 12 (bookworm) & #1";
    return f;
  };
  s.isWow64 = [w] { return w->wow64; };
  s.buildClientArguments = [w](std::string& out) { out += w->switches; return w->page64; };
  // The tools dialog result is always 2.
  s.showToolsDialog = [](uint32_t, bool) { return 2; };
  s.setSleepBlocked = [w](bool b) { w->sleepBlocked.push_back(b); };
  s.monitorPassMs = 20;
}

// The dialog is destroyed before the main window link is cleared and the working folder is
// restored.
inline void MainDialogTest::TearDown() {
  dialog_.reset();
  Kel::SetMainWindowLink(nullptr);
  EXPECT_EQ(chdir(oldDir_.c_str()), 0);
}

inline void MainDialogTest::Open() {
  dialog_ = std::make_unique<Kel::CTrailgateDlg>();
  // DoModal without its loop: the fake view runs OnInitDialog and returns.
  dialog_->DoModal();
}

// Scans the posted message ids from index from onward for a close.
inline bool MainDialogTest::ClosePosted(size_t from) {
  const std::vector<uint32_t> ids = host_.host().PostedIds();
  for (size_t i = from; i < ids.size(); ++i) {
    if (ids[i] == Kel::Ui::kWmClose) return true;
  }
  return false;
}

}  // namespace Kel::Test
