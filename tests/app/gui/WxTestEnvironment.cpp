/*
 * Sets up the gtest global environment for the window tests. If `KEL_GUI_WRAPPED` is unset, the
 * binary re-executes itself through the `run_gui.sh` wrapper; otherwise it starts wx with a plain
 * `wxApp`, installs a `WxUiHost` as the UI host and registers the dialogs. `RunLoopUntil` pumps
 * the active event loop, or a temporary one, until a predicate holds or a time limit passes, so
 * tests can wait for posted and cross-thread events. `ModalWatchdog` arms a one-shot wx timer that
 * records a failure and ends a modal window that is still open. `WxHost` returns the host created
 * in SetUp, so it is valid only between SetUp and TearDown.
 */
#include "tests/app/gui/WxTestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

#include "platform/UiHost.h"
#include "platform/wx/WxProgram.h"

namespace Kel::Test {
namespace {

// Created in SetUp and shut down in TearDown. It stays null if SetUp stopped earlier.
Kel::Ui::Wx::WxUiHost* g_host = nullptr;

class WxEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Every window test runs under an X server and a home of its own: the
    // program starts itself again through the wrapper that provides them.
    if (std::getenv("KEL_GUI_WRAPPED") == nullptr) {
      const std::string wrapper = SourceDir() + "/tests/support/run_gui.sh";
      std::error_code ec;
      const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
      std::vector<std::string> args{wrapper, self};
      for (const std::string& arg : ::testing::internal::GetArgvs()) args.push_back(arg);
      // The arguments start as wrapper, self, and then our own argv. Dropping index 2 removes our
      // argv[0]: {"./t", "--gtest_filter=X"} becomes {wrapper, self, "--gtest_filter=X"}.
      args.erase(args.begin() + 2);  // our own argv[0]
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      // `execv` replaces the process, so buffered output would otherwise be lost.
      std::fflush(nullptr);
      execv(wrapper.c_str(), argv.data());
      // `execv` returns only when it fails.
      FAIL() << "cannot start " << wrapper;
    }
    setenv("GDK_BACKEND", "x11", 1);
    Kel::Ui::Wx::InstallAssertHandler(true);
    // `wxEntryStart` takes `argc` by reference and keeps `argv`, so both need static storage that
    // outlives SetUp.
    static int argc = 1;
    static char name[] = "kel_app_gui_tests";
    static char* argv[] = {name, nullptr};
    // The instance must be set before `wxEntryStart`, so wx uses this app.
    wxApp::SetInstance(new wxApp());
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
    // Closing a test's last frame must not end the app.
    wxTheApp->SetExitOnFrameDelete(false);
    wxTheApp->CallOnInit();
    g_host = new Kel::Ui::Wx::WxUiHost();
    Kel::Ui::SetUiHost(g_host);
    Kel::Ui::Wx::RegisterWxDialogs();
  }
  void TearDown() override {
    // The host is unset before it shuts down, so no code reaches a host that is shutting down.
    Kel::Ui::SetUiHost(nullptr);
    if (g_host != nullptr) g_host->Shutdown();
    wxEntryCleanup();
  }
};

// Registering at static initialization makes gtest run this environment before any test.
const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

Kel::Ui::Wx::WxUiHost& WxHost() { return *g_host; }

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // When no loop is active, a temporary one is created and activated so that `Pending` and
  // `Dispatch` have a loop to work on. Deleting the activator before `own` is destroyed restores
  // the previous state.
  wxEventLoopBase* active = wxEventLoopBase::GetActive();
  std::unique_ptr<wxEventLoop> own;
  wxEventLoopActivator* activator = nullptr;
  if (active == nullptr) {
    own = std::make_unique<wxEventLoop>();
    activator = new wxEventLoopActivator(own.get());
  }
  bool held = false;
  for (;;) {
    // The predicate is checked before the deadline, so a condition that already holds returns true
    // even with a zero limit.
    if (done()) {
      held = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    // Inside a modal dialog this is the dialog's own nested loop.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (loop->Pending()) loop->Dispatch();
    // Handles queued events such as `CallAfter` calls and events posted from other threads, which
    // `Dispatch` alone may leave waiting.
    wxTheApp->ProcessPendingEvents();
    // Sleeps briefly so the wait does not spin the CPU.
    wxMilliSleep(5);
  }
  delete activator;
  return held;
}

// A one-shot timer started on construction. It fires only while an event loop runs.
class ModalWatchdog::Timer final : public wxTimer {
 public:
  Timer(std::string what, std::function<bool()> isOpen, std::function<void()> end, std::chrono::milliseconds limit)
      : what_(std::move(what)), isOpen_(std::move(isOpen)), end_(std::move(end)), limit_(limit) {
    StartOnce(static_cast<int>(limit.count()));
  }
  void Notify() override {
    // If the window has already closed, nothing is recorded.
    if (!isOpen_()) return;
    ADD_FAILURE() << what_ << " was still open after " << limit_.count() << " ms; ended by the test";
    end_();
  }

 private:
  std::string what_;
  std::function<bool()> isOpen_;
  std::function<void()> end_;
  std::chrono::milliseconds limit_;
};

ModalWatchdog::ModalWatchdog(std::string what, std::function<bool()> isOpen, std::function<void()> end,
                             std::chrono::milliseconds limit)
    : timer_(std::make_unique<Timer>(std::move(what), std::move(isOpen), std::move(end), limit)) {}

// Stopping the timer keeps it from firing after the guarded code has finished.
ModalWatchdog::~ModalWatchdog() { timer_->Stop(); }

}  // namespace Kel::Test
