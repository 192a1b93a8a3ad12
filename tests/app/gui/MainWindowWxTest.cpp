// The real main window in its wx windows, with the program's own Tools sheet,
// client options and client start; only the background (workers, update
// manager, status) is played by the test. Buttons are pressed with real
// pointer input; the stored options are read back by Python's configparser,
// the started client's command line from the stand-in client's JSON log.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/AppServices.h"
#include "app/CTrailgateDlg.h"
#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "platform/DialogTemplates.h"
#include "platform/ToolsSheetTemplates.h"
#include "platform/UiHost.h"
#include "platform/wx/WxCustomButton.h"
#include "platform/wx/WxCustomProgressbar.h"
#include "platform/wx/WxDialogView.h"
#include "platform/wx/WxPropertySheet.h"
#include "tests/app/gui/WxTestEnvironment.h"
#include "tests/support/TestSupport.h"
#include "update/ICLWorker.h"
#include "update/MainWindowLink.h"

namespace Kel {
namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;
using namespace std::chrono_literals;
using Ui::Wx::WxCustomButton;
using Ui::Wx::WxCustomProgressbar;
using Ui::Wx::WxPropertySheet;

const char* kPythonUserValue = R"PY(
import configparser, sys
cp = configparser.ConfigParser(delimiters=('=',), comment_prefixes=(';',),
                               interpolation=None, strict=True, default_section='\x00')
cp.optionxform = str
cp.read(sys.argv[1], encoding='ascii')
key = 'SOFTWARE\\Tallisk\\Quorvane Vuzizura\\' + sys.argv[2]
print(cp.get(key, sys.argv[3], fallback='-'), end='')
)PY";

// The stand-in client's first "start" line: argv[0], then the arguments
// joined by "|".
const char* kPythonClientStart = R"PY(
import json, sys
for line in open(sys.argv[1]):
    d = json.loads(line)
    if d["event"] == "start":
        print(d["argv"][0] + "\n" + "|".join(d["argv"][1:]), end="")
        break
)PY";

// The content download the dialog starts after the client ended: it runs a
// moment on a thread of its own and reports its end as the controller does.
class BriefDownload final : public ICLWorker {
 public:
  BriefDownload() : ICLWorker("Planet data") {}
  void Run(std::shared_ptr<ThreadJob>&) override {}
  uint32_t GetType() override { return 3; }
  bool CloseLoaderWhenDone() override { return false; }
  bool AllowLaunchWhileRunning() override { return true; }
};

// Runs `drive` inside whatever loop runs once the Tools sheet shows (it is
// modal inside the button's handler), polling a bounded number of times.
class WhenSheetShows final : public wxTimer {
 public:
  explicit WhenSheetShows(std::function<void(WxPropertySheet*)> drive) : drive_(std::move(drive)) {
    Start(20);
  }
  void Notify() override {
    WxPropertySheet* sheet = Ui::Wx::GetOpenPropertySheet();
    // Shown, and a few ticks later: its first page has taken its settings.
    if (sheet != nullptr && sheet->IsShown()) ++shownTicks_;
    if (shownTicks_ < 5 && ++ticks_ < 500) return;
    Stop();
    if (sheet != nullptr) drive_(sheet);
  }

 private:
  std::function<void(WxPropertySheet*)> drive_;
  int ticks_ = 0;
  int shownTicks_ = 0;
};

void Settle() { T::RunLoopUntil([] { return false; }, 300ms); }

void Click(wxWindow* control) {
  wxUIActionSimulator mouse;
  const wxSize size = control->GetSize();
  mouse.MouseMove(control->GetScreenPosition() + wxPoint(size.GetWidth() / 2, size.GetHeight() / 2));
  mouse.MouseClick();
}

class MainWindowWxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    oldDir_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    for (const char* sub : {"install/bin32", "install/bin64", "userdata", "locks", "registry"}) {
      fs::create_directories(root_.Path() / sub);
    }
    // Copies, not links: the log's argv[0] tells which one was started.
    const std::string client = "Quorvane" + GetProgramNameSuffix() + ".exe";
    for (const char* bin : {"bin32", "bin64"}) {
      fs::copy_file(T::BinaryDir() + "/tools/Quorvane.exe", root_.Path() / "install" / bin / client);
    }
    ASSERT_EQ(chdir((root_.Path() / "install").c_str()), 0);
    ReplaceOptionStore(std::make_unique<OptionStore>());
    // The web view stays on loopback: a refused port, no outside host.
    ApplyOptionOverrides({"web.site.host=127.0.0.1:1"});
    ::SetUserDataFolder(root_.Str() + "/userdata/");
    SetSiteNameForTesting("");
    InstallServices();
  }
  void TearDown() override {
    T::WriteFileBytes(Stop(), "");  // a client still running ends
    for (auto& t : workers_) t.join();
    EXPECT_EQ(chdir(oldDir_.c_str()), 0);
  }

  std::string Stop() const { return root_.Str() + "/stop"; }
  std::string Log() const { return root_.Str() + "/client.log"; }
  std::string UserValue(const std::string& section, const std::string& name) const {
    return T::RunPython(kPythonUserValue, {root_.Str() + "/registry/user.ini", section, name});
  }
  bool ClientLocked() const {
    return fs::exists(Log()) && T::ReadFileBytes(Log()).find("\"locked\"") != std::string::npos;
  }

  // The program's own Tools sheet, options and client start; the
  // background played here.
  void InstallServices() {
    AppServices& s = *services_;
    s = MakeRealAppServices();
    s.pumpDispatcher = [] {};
    s.runTimerQueue = [] {};
    s.setWorkerStartedCallback = [this](std::function<void(std::shared_ptr<ICLWorker>)> f) {
      std::lock_guard<std::mutex> guard(lock_);
      started_ = std::move(f);
    };
    s.setWorkerFinishedCallback = [this](std::function<void(std::shared_ptr<ICLWorker>)> f) {
      std::lock_guard<std::mutex> guard(lock_);
      finished_ = std::move(f);
    };
    s.setWorkerFailedCallback = [](auto) {};
    s.setAskRetryCallback = [](auto) {};
    s.makeUpdateWorker = [] { return std::shared_ptr<ICLWorker>(); };
    s.makeValidatePaksWorker = [] { return std::shared_ptr<ICLWorker>(); };
    s.makeDownloadDynamicContentWorker = [](uint32_t, bool) {
      return std::shared_ptr<ICLWorker>(std::make_shared<BriefDownload>());
    };
    s.startWorker = [this](std::shared_ptr<ICLWorker> worker) {
      std::function<void(std::shared_ptr<ICLWorker>)> started, finished;
      {
        std::lock_guard<std::mutex> guard(lock_);
        current_ = worker;
        started = started_;
        finished = finished_;
      }
      ++downloads_;
      if (started) started(worker);
      workers_.emplace_back([this, worker, finished] {
        std::this_thread::sleep_for(100ms);
        {
          std::lock_guard<std::mutex> guard(lock_);
          current_.reset();
        }
        if (finished) finished(worker);
      });
    };
    s.postWorker = s.startWorker;
    s.setPendingWorker = [](auto) {};
    s.clearPendingWorker = [] {};
    s.startPendingWorker = [] { return false; };
    s.abortCurrentWorker = [] { return true; };
    s.abortCurrentAndStartPending = [] { return true; };
    s.currentWorker = [this] {
      std::lock_guard<std::mutex> guard(lock_);
      return current_;
    };
    s.hasPendingWorker = [] { return false; };
    s.canLaunchClient = [this] { return !clientRunning_.load(); };
    s.isUpdating = [] { return false; };
    s.isClientRunning = [this] { return clientRunning_.load(); };
    s.isMaintenanceMode = [] { return false; };
    s.checkServerVersion = [] {};
    s.onClientStarted = [this] { clientRunning_ = true; };
    // As the update manager does once the router has answered.
    s.onClientExited = [this] {
      clientRunning_ = false;
      ++exits_;
      Ui::PostMessage(CTrailgateDlg::GetInstance(), Ui::Message{kMsgRefreshLaunchState, 0, 0, {}});
    };
    s.statusIsActive = [this] { return busy_.load(); };
    s.statusHasFailed = [] { return false; };
    s.statusShowDetails = [] { return false; };
    s.statusIsIndeterminate = [this] { return busy_.load(); };
    s.statusProgress = [] { return std::shared_ptr<DownloadProgress>(); };
    s.statusText = [] { return std::string("Verifying local data"); };
    s.statusTimeRemainingText = [] { return std::string(); };
    s.statusReset = [] {};
    s.setStatusChangedCallback = [](auto) {};
    s.sendHit = [](const Analytics::HitBase&, bool, int) {};
    s.contentInitialize = [] {};
    s.contentRebuildIndex = [this] { ++rebuilds_; };
    s.findAndSendCrashReports = [] { return false; };
    s.connectivityProbe = [] { return false; };
    s.startPageFacts = [] {
      StartPageFacts f;
      f.memoryMB = 8192;
      f.osName = "Linux";
      return f;
    };
    s.isWow64 = [] { return true; };
    s.setSleepBlocked = [](bool) {};
    s.monitorPassMs = 50;
  }

  // Shows the main window; `drive` plays the user once it shows.
  int Run(const std::function<void(Ui::Wx::WxDialogView*)>& drive) {
    CTrailgateDlg dialog;
    wxTheApp->CallAfter([drive] {
      auto* view = dynamic_cast<Ui::Wx::WxDialogView*>(Ui::Wx::GetModalTop());
      ASSERT_NE(view, nullptr);
      // The update manager's first router answer makes the launch state known.
      Ui::PostMessage(CTrailgateDlg::GetInstance(), Ui::Message{kMsgRefreshLaunchState, 0, 0, {}});
      Settle();
      drive(view);
      Ui::PostMessage(CTrailgateDlg::GetInstance(), Ui::Message{Ui::kWmClose, 0, 0, {}});
    });
    return dialog.DoModal();
  }

  T::TempDir root_;
  T::ScopedEnv registry_{"KEL_REGISTRY_DIR", root_.Str() + "/registry"};
  T::ScopedEnv locks_{"KEL_LOCK_DIR", root_.Str() + "/locks"};
  T::ScopedEnv mode_{"KEL_FAKE_CLIENT_MODE", "waitfile:" + Stop()};
  T::ScopedEnv log_{"KEL_FAKE_CLIENT_LOG", Log()};
  ScopedAppServices services_;
  std::string oldDir_;

  std::mutex lock_;
  std::function<void(std::shared_ptr<ICLWorker>)> started_, finished_;
  std::shared_ptr<ICLWorker> current_;
  std::vector<std::thread> workers_;
  std::atomic<bool> clientRunning_{false};
  std::atomic<bool> busy_{false};
  std::atomic<int> exits_{0};
  std::atomic<int> rebuilds_{0};
  std::atomic<int> downloads_{0};
};

TEST_F(MainWindowWxTest, ToolsStoresTheOptionsAndLaunchStartsTheClientWithThem) {
  namespace Ids = ClientOptionsIds;
  bool sheetDriven = false;
  Run([&](Ui::Wx::WxDialogView* view) {
    auto* launch = dynamic_cast<WxCustomButton*>(view->FindControl(Ui::kIdcLaunch));
    auto* tools = dynamic_cast<WxCustomButton*>(view->FindControl(Ui::kIdcTools));
    ASSERT_TRUE(launch && tools);
    EXPECT_EQ(launch->GetLabel(), "&Launch");
    EXPECT_EQ(tools->GetLabel(), "Tools");

    // Tools: the user ticks "Window mode", "Safe mode" and the 64-bit client, then OK.
    WhenSheetShows driver([&](WxPropertySheet* sheet) {
      sheetDriven = true;
      auto* page = sheet->GetWxPage(0);
      ASSERT_NE(page, nullptr);
      for (int id : {Ids::kWindowMode, Ids::kSafeMode, Ids::kUse64BitClient}) {
        auto* box = dynamic_cast<wxCheckBox*>(page->FindControl(id));
        ASSERT_NE(box, nullptr) << id;
        ASSERT_TRUE(box->IsEnabled()) << id;
        box->SetValue(true);
        wxCommandEvent event(wxEVT_CHECKBOX, id);
        event.SetEventObject(box);
        event.SetInt(1);
        box->GetEventHandler()->ProcessEvent(event);
      }
      Settle();  // the page takes its check boxes' changes from the loop
      wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
      sheet->GetEventHandler()->ProcessEvent(ok);
    });
    Click(tools);
    EXPECT_TRUE(T::RunLoopUntil([&] { return sheetDriven && Ui::Wx::GetOpenPropertySheet() == nullptr; }));
    EXPECT_EQ(UserValue("Display", "WindowMode"), "dword:1");
    EXPECT_EQ(UserValue("Display", "SafeMode"), "dword:1");
    EXPECT_EQ(UserValue("System", "64bitClient"), "dword:1");

    // Launch: the client starts from bin64 with the stored switches.
    ASSERT_TRUE(launch->IsEnabled());
    Click(launch);
    EXPECT_TRUE(T::RunLoopUntil([&] { return ClientLocked(); }, 20s));
    Settle();
    EXPECT_TRUE(clientRunning_);
    EXPECT_FALSE(launch->IsEnabled());
    EXPECT_FALSE(tools->IsEnabled());
    const std::string start = T::RunPython(kPythonClientStart, {Log()});
    EXPECT_EQ(start, "bin64/Quorvane" + GetProgramNameSuffix() + ".exe\n--run|-windowmode|-safemode");

    // The client ends: the monitor tells the window and both buttons come back.
    T::WriteFileBytes(Stop(), "");
    EXPECT_TRUE(T::RunLoopUntil([&] { return launch->IsEnabled() && tools->IsEnabled(); }, 20s));
    EXPECT_EQ(exits_.load(), 1);
    EXPECT_EQ(rebuilds_.load(), 1);  // the client had held its lock
    EXPECT_EQ(downloads_.load(), 1);
  });
  EXPECT_TRUE(sheetDriven);
}

TEST_F(MainWindowWxTest, BusyWindowShowsTheMarqueeBarAndItsCustomButtons) {
  const std::string shot = root_.Str() + "/main.png";
  std::string launchRect;
  Run([&](Ui::Wx::WxDialogView* view) {
    wxWindow* launch = view->FindControl(Ui::kIdcLaunch);
    ASSERT_NE(launch, nullptr);
    const wxRect r = launch->GetScreenRect();
    launchRect = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
                 std::to_string(r.y);
    auto* bar = dynamic_cast<WxCustomProgressbar*>(view->FindControl(Ui::kIdcProgress));
    ASSERT_NE(bar, nullptr);
    busy_ = true;
    Ui::PostMessage(CTrailgateDlg::GetInstance(), Ui::Message{kMsgBackgroundStatusChanged, 0, 0, {}});
    EXPECT_TRUE(T::RunLoopUntil([&] { return bar->IsShown() && bar->Model().IsMarquee(); }));
    EXPECT_EQ(view->GetItemText(Ui::kIdcStatus), "Verifying local data");
    EXPECT_FALSE(view->IsItemShown(Ui::kIdcTimeRemaining));
    Settle();
    const auto taken = T::RunProgram({"import", "-window", "root", shot});
    EXPECT_EQ(taken.exitCode, 0) << taken.err;

    busy_ = false;
    Ui::PostMessage(CTrailgateDlg::GetInstance(), Ui::Message{kMsgBackgroundStatusChanged, 0, 0, {}});
    EXPECT_TRUE(T::RunLoopUntil([&] { return !bar->IsShown(); }));
  });
  // The picture, read by ImageMagick: the Launch button's light label
  // (0xE7E7E7) sits in its frame on the dark window.
  const auto histogram = T::RunProgram({"convert", shot, "-crop", launchRect, "-format", "%c", "histogram:info:"});
  EXPECT_EQ(histogram.exitCode, 0) << histogram.err;
  EXPECT_NE(histogram.out.find("#E7E7E7"), std::string::npos) << histogram.out;
  const auto colours = T::RunProgram({"convert", shot, "-format", "%k", "info:"});
  EXPECT_GT(std::atoi(colours.out.c_str()), 50) << colours.err;
  if (const char* keep = std::getenv("KEL_KEEP_SCREENSHOT_MAIN")) {
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace Kel
