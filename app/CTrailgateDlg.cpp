/*
 * Drives the launcher's main window. OnInitDialog installs callbacks with the worker controller,
 * the background status and the update manager. Those callbacks run on other threads and only post
 * or send messages to the id held in g_instance; OnMessage then passes each message to Handle on
 * the UI thread. A timer pumps the dispatcher and the timer queue and refreshes the progress
 * controls. Launching the client starts a monitor thread (Run) that watches the client's named
 * mutex and its reaper record, then posts kMsgGameClientEnded. While the retry question is open,
 * some messages wait in deferred_ and are reposted afterwards in their order.
 */
#include "app/CTrailgateDlg.h"

#include <cmath>
#include <cstdio>
#include <thread>

#include "app/CAboutDlg.h"
#include "app/CTrailgateApp.h"
#include "app/KelErrorDlg.h"
#include "app/ToolsDialog.h"
#include "config/WebSiteHost.h"
#include "config/AppEnvironment.h"
#include "config/LangString.h"
#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "config/SingleInstance.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "core/KelThread.h"
#include "core/TextUtils.h"
#include "net/Analytics.h"
#include "platform/DialogTemplates.h"
#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/Wait.h"
#include "update/ClientUpdate.h"
#include "update/MainWindowLink.h"
#include "update/UpdateManager.h"

namespace Kel {
namespace {

constexpr uint32_t kStringTitle = 165;
constexpr uint32_t kStringLaunch = 171;
constexpr uint32_t kStringTools = 129;
constexpr uint32_t kStringAbout = 101;
constexpr uint32_t kStringServerConnectionError = 1139;
constexpr uint32_t kStringInternetConnectionError = 1136;
constexpr uint32_t kMonitorThreadKind = 5;
// Compared with ICLWorker::GetType in OnUpdateRequest and OnUpdateResult.
constexpr uint32_t kWorkerTypeUpdate = 1;
constexpr uint32_t kWorkerTypeDynamicContent = 3;
constexpr const char* kLowSpecOption = "system.low_spec_warning_threshold";
constexpr const char* kLowSpecText = "This computer might not be able to deliver a good user experience";
constexpr const char* kMaintenanceText = "Servers are currently in maintenance mode.";
constexpr const char* kExeSuffix = ".exe";

// Atomic because worker threads, the monitor thread and the UI thread all read it. It holds
// kNoWindow outside the dialog's lifetime.
std::atomic<Ui::WindowId> g_instance{Ui::kNoWindow};

// The update manager and the workers post through this link; it follows the
// dialog's id, so a post after the dialog has gone is dropped.
class DialogLink final : public MainWindowLink {
 public:
  // Reads the id at each post, so posts follow whichever dialog is current.
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    Ui::PostMessage(g_instance.load(), Ui::Message{message, wParam, lParam, {}});
  }
};
DialogLink g_link;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Lower-case hex without prefix or padding; for example, 255 gives ff.
std::string Hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", value);
  return buffer;
}

// Messages that could start, replace or end work are held back while the retry question is open.
bool IsDeferredWhileAsking(uint32_t id) {
  return id == kMsgStartClientUpdate || id == kMsgStartPlanetDataDownload || id == kMsgAbortAndStartPending ||
         id == Ui::kWmClose;
}

// The stored Settings::HardwareRating itself, when there is one: read with two
// different defaults, a stored value answers the same both times.
bool ReadHardwareRating(uint32_t& rating) {
  // For example, a stored 3 reads as 3 both times and is returned. With nothing stored the two
  // reads give 0 and 1, and the function returns false.
  const uint32_t zero = 0;
  const uint32_t one = 1;
  const uint32_t a = GetRegistryDword(Settings::HardwareRating.section, Settings::HardwareRating.key, &zero, Settings::HardwareRating.scope);
  const uint32_t b = GetRegistryDword(Settings::HardwareRating.section, Settings::HardwareRating.key, &one, Settings::HardwareRating.scope);
  if (a != b) return false;
  rating = a;
  return true;
}

}  // namespace

// The game client's process, reaped by a thread of its own as soon as it
// ends, whoever still watches it.
struct CTrailgateDlg::ClientProcess {
  pid_t pid = -1;
  std::atomic<bool> ended{false};

  // The detached thread holds a shared_ptr to the record, so ended stays valid after the dialog
  // and every other owner let go. It loops until WaitForChild reports anything other than a
  // timeout.
  static std::shared_ptr<ClientProcess> Watch(pid_t pid) {
    auto process = std::make_shared<ClientProcess>();
    process->pid = pid;
    std::thread([process] {
      uint32_t code = 0;
      while (Kel::Sys::WaitForChild(process->pid, Kel::Sys::kWaitForever, &code) == Kel::Sys::ChildWait::TimedOut) {
      }
      process->ended = true;
    }).detach();
    return process;
  }
};

// Registers with the UI host, when there is one, to get an id. It then publishes the id in
// g_instance and points the main-window link at g_link before OnInitDialog starts any worker.
CTrailgateDlg::CTrailgateDlg() : s_(GetAppServices()), host_(Ui::GetUiHost()) {
  if (host_ != nullptr) id_ = host_->Register(this);
  g_instance = id_;
  SetMainWindowLink(&g_link);
}

CTrailgateDlg::~CTrailgateDlg() {
  // The monitor thread is joined first, since it calls into s_ and posts to g_instance.
  StopMonitor();
  g_instance = Ui::kNoWindow;
  // The callbacks are cleared so no thread calls into this dialog once it is gone.
  if (s_.setWorkerStartedCallback) {
    s_.setWorkerStartedCallback({});
    s_.setWorkerFinishedCallback({});
    s_.setWorkerFailedCallback({});
    s_.setAskRetryCallback({});
    s_.setStatusChangedCallback({});
  }
  UpdateManager::SetErrorDialogHandler({});
  if (host_ != nullptr && id_ != Ui::kNoWindow) host_->Unregister(id_);
  // Sleep stays blocked only while this dialog asks for it.
  if (sleepBlocked_) s_.setSleepBlocked(false);
}

Ui::WindowId CTrailgateDlg::GetInstance() { return g_instance.load(); }

int CTrailgateDlg::DoModal() {
  view_ = Ui::CreateDialogView(Ui::kIddMain, *this, Ui::kNoWindow);
  if (!view_) return -1;
  return view_->DoModal();
}

void CTrailgateDlg::PostToSelf(uint32_t message, uintptr_t wParam) {
  if (host_ != nullptr) host_->Post(id_, Ui::Message{message, wParam, 0, {}});
}

int CTrailgateDlg::Box(const std::string& text, uint32_t flags) { return Ui::ShowMessageBox(text, "", flags); }

// For example, title T, site S and text Downloading give "T - S - Downloading"; empty parts and
// their separators are left out.
void CTrailgateDlg::SetTitle(const std::string& text) {
  std::string title = LoadLangString(kStringTitle);
  const std::string site = GetSiteName();
  if (!site.empty()) title += " - " + site;
  if (!text.empty()) title += " - " + text;
  view_->SetCaption(title);
}

void CTrailgateDlg::SetButtonTexts() {
  view_->SetItemText(Ui::kIdcLaunch, LoadLangString(kStringLaunch));
  view_->SetItemText(Ui::kIdcTools, LoadLangString(kStringTools));
}

// Does nothing when the state is unchanged. While the marquee is on, the time, speed and size
// lines are hidden.
void CTrailgateDlg::SetMarquee(bool on) {
  if (on == marquee_) return;
  marquee_ = on;
  view_->SetProgressMarquee(Ui::kIdcProgress, on, 50);
  for (int id : {Ui::kIdcTimeRemaining, Ui::kIdcSpeed, Ui::kIdcSizes}) view_->ShowItem(id, !on);
}

void CTrailgateDlg::SetStatusControl(const std::string& text) { view_->SetItemText(Ui::kIdcStatus, text); }

// Shows or hides the progress group from the background status and keeps the sleep block in step
// with it. When nothing runs, it shows a low-spec or maintenance note instead.
void CTrailgateDlg::RefreshProgress() {
  const bool active = s_.statusIsActive();
  view_->ShowItem(Ui::kIdcProgress, active);
  view_->ShowItem(Ui::kIdcStatus, active);
  const bool failed = s_.statusHasFailed();
  const bool showDetails = s_.statusShowDetails();
  const bool details = active && !failed && showDetails;
  for (int id : {Ui::kIdcTimeRemaining, Ui::kIdcSpeed, Ui::kIdcSizes}) view_->ShowItem(id, details);
  // Sleep is held off only while work runs.
  if (active != sleepBlocked_) {
    sleepBlocked_ = active;
    s_.setSleepBlocked(active);
  }
  if (active) {
    // A failed run keeps the texts it showed last.
    if (failed) return;
    const std::shared_ptr<DownloadProgress> progress = s_.statusProgress();
    std::string text = s_.statusText();
    const bool indeterminate = s_.statusIsIndeterminate();
    SetMarquee(indeterminate);
    if (progress && !indeterminate) {
      // Cast to int: 0.7 gives 0, so no suffix is added; 42.9 gives "text - 42%".
      const int percent = static_cast<int>(progress->GetPercent());
      view_->SetProgressPos(Ui::kIdcProgress, percent);
      if (percent >= 1 && !text.empty()) text += " - " + std::to_string(percent) + "%";
    }
    SetStatusControl(text);
    SetTitle(text);
    if (showDetails && progress) {
      view_->SetItemText(Ui::kIdcTimeRemaining, s_.statusTimeRemainingText());
      view_->SetItemText(Ui::kIdcSpeed, progress->GetSpeedText());
      view_->SetItemText(Ui::kIdcSizes, progress->GetProgressText());
    }
    return;
  }
  std::string idleText;
  uint32_t rating = 0;
  // Compared as signed against the option, whose default is 1. A stored rating of 1 shows the
  // low-spec note under the default, and no stored rating shows none. The maintenance note appears
  // only when the low-spec note does not.
  if (ReadHardwareRating(rating) &&
      static_cast<int32_t>(rating) <= GetOptionInt(kLowSpecOption, 1)) {
    idleText = kLowSpecText;
  } else if (s_.isMaintenanceMode()) {
    idleText = kMaintenanceText;
  }
  if (!idleText.empty()) {
    SetStatusControl(idleText);
    view_->ShowItem(Ui::kIdcStatus, true);
  }
}

// The hardware facts are gathered once per dialog. The base is the current worker's page when it
// gives one, otherwise the site page in the language's code. The query then adds memory, DirectX,
// graphics, OS, version, language and the last visited places.
std::string CTrailgateDlg::MakeStartPageUrl() {
  if (!factsCollected_) {
    facts_ = s_.startPageFacts();
    factsCollected_ = true;
  }
  std::string graphics;
  // The graphics fields are added only for DirectX 9 or later.
  if (facts_.directX >= Version(9, 0, 0, 0)) {
    graphics = "&Description=" + UrlEncode(facts_.adapterDescription) +
               "&Build=" + std::to_string(facts_.driverBuild & 0xFFFF) + "&VendorId=" + Hex(facts_.vendorId) +
               "&DeviceId=" + Hex(facts_.deviceId) + "&SM=" + UrlEncode(facts_.pixelShader);
  }
  const LanguageInfo language = CTrailgateApp::GetEffectiveLanguage();
  std::string url;
  const std::shared_ptr<ICLWorker> worker = s_.currentWorker();
  const std::string page = worker ? worker->GetPageUrl().ToString() : std::string();
  if (!page.empty()) {
    url = page;
  } else {
    url = "http://" + GetWebSiteHost() + "/(" + Lower(language.code2) + ")/trailgate/";
  }
  Version version;
  ReadFirstLineVersion(UpdateManager::kVersionFile, version);
  url += "?memory=" + std::to_string(facts_.memoryMB);
  url += "&dx=" + std::to_string(facts_.directX.GetMajor()) + "." + std::to_string(facts_.directX.GetMinor());
  url += graphics;
  url += "&os=" + UrlEncode(facts_.osName);
  url += "&version=" + UrlEncode(version.ToString());
  url += "&lang=" + UrlEncode(language.code2);
  url += "&territoryid=" + std::to_string(GetRegistryDword(Settings::LastVisitedTerritoryID));
  url += "&planetid=" + std::to_string(GetRegistryDword(Settings::LastVisitedPlanetID));
  url += "&partnerview=" + std::to_string(GetRegistryDword(Settings::LastPartnerViewID));
  const std::string alternate = GetAlternateServerArgument('&');
  if (!alternate.empty()) {
    // "&alternatesrv=" + the site name; the name is encoded like every value.
    const size_t eq = alternate.find('=');
    // When there is no '=', eq + 1 is 0, so the whole argument is encoded.
    url += alternate.substr(0, eq + 1) + UrlEncode(alternate.substr(eq + 1));
  }
  return url;
}

void CTrailgateDlg::BuildStartPageUrl() { view_->Navigate(Ui::kIdcBrowser, MakeStartPageUrl()); }

// Enabled only when launching is allowed and the current worker, if any, allows it. Every call
// that ends enabled sends the data-download-complete hit again.
void CTrailgateDlg::RefreshLaunchButton() {
  bool enabled = s_.canLaunchClient();
  if (enabled) {
    if (const std::shared_ptr<ICLWorker> worker = s_.currentWorker()) enabled = worker->AllowLaunchWhileRunning();
  }
  view_->EnableItem(Ui::kIdcLaunch, enabled);
  if (enabled) s_.sendHit(Analytics::DataDownloadCompleteHit(), false, Analytics::kKeepAliveStop);
}

void CTrailgateDlg::StartDynamicContentDownload() {
  if (std::shared_ptr<ICLWorker> worker = s_.makeDownloadDynamicContentWorker(0, false)) s_.startWorker(worker);
}

// Compares the installed version with the one noted in previousVersion.txt and cleans the client
// settings on a change. It then notes the new version through a temporary file and a move.
void CTrailgateDlg::CheckVersionChange() {
  Version current;
  // Without a readable current version there is nothing to compare: writing
  // 0.0.0.0 would run the settings clean on the next start.
  if (!ReadFirstLineVersion(UpdateManager::kVersionFile, current)) return;
  const std::string previousPath = GetUserDataFolder() + "previousVersion.txt";
  Version previous;
  ReadFirstLineVersion(previousPath, previous);
  if (previous == current) return;
  CleanClientSettings(previous, current);
  const std::string temp = previousPath + ".new";
  if (WriteStringToFile(temp, current.ToString())) Kel::Sys::MoveFile(temp, previousPath, true);
}

std::string CTrailgateDlg::CleanSettingsText(const std::string& text) {
  // "^(e|r)_[^\r\n]*$\r\n" with multi-line anchors: a line starts at the
  // start of the text or after "\n", "\r" or "\f", but not between "\r" and
  // "\n"; only lines that end in CR LF go.
  std::string out;
  size_t i = 0;
  const size_t n = text.size();
  auto lineStart = [&](size_t pos) {
    if (pos == 0) return true;
    const char before = text[pos - 1];
    if (before == '\n' || before == '\f') return true;
    if (before == '\r') return pos >= n || text[pos] != '\n';
    return false;
  };
  // For example, "a=1\r\ne_x=2\r\nr_y\n" becomes "a=1\r\nr_y\n": e_x goes, and r_y stays because
  // it ends in a bare LF.
  while (i < n) {
    if (lineStart(i) && i + 1 < n && (text[i] == 'e' || text[i] == 'r') && text[i + 1] == '_') {
      size_t end = i + 2;
      while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
      if (end + 1 < n && text[end] == '\r' && text[end + 1] == '\n') {
        i = end + 2;
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

void CTrailgateDlg::CleanClientSettings(const Version& previous, const Version& current) {
  // Runs only when the versions cross the threshold upwards: 16.5 to 17.1 cleans, while 17.1 to
  // 17.2 and 17.1 to 16.5 do not.
  const Version threshold(17, 0, 0, 0);
  if (!(previous < threshold && current >= threshold)) return;
  const std::string path = GetUserDataFolder() + "settings-ce.cfg";
  if (!FileExists(path) || IsDirectory(path)) return;
  const std::string text = ReadFileToString(path);
  const std::string cleaned = CleanSettingsText(text);
  // An unchanged file is not rewritten.
  if (cleaned == text) return;
  const std::string temp = path + ".new";
  // Written to a .new file first and moved over the original, so a failed write leaves the old
  // file in place.
  if (WriteStringToFile(temp, cleaned)) Kel::Sys::MoveFile(temp, path, true);
}

void CTrailgateDlg::ShowUpdateError(uint32_t code) {
  // For code 3 the probe chooses between the server message and the internet message. Every other
  // code gets a fixed text after the common prefix.
  if (code == 3) {
    const bool reachable = s_.connectivityProbe();
    KelErrorDlg dialog(reachable ? kStringServerConnectionError : kStringInternetConnectionError, "", true, id_);
    dialog.DoModal();
    return;
  }
  std::string text = "Failed to update QU: ";
  switch (code) {
    case 4:
      text += "An error occurred while downloading the update. Please try again later.";
      break;
    case 5:
      text += "An error occurred while extracting the update. Please try again later.";
      break;
    case 6:
      text += "An error occurred while applying the update. Please try again later.";
      break;
    default:
      text += "An internal error occurred. Please contact support.";
      break;
  }
  Box(text, Ui::kMbIconError);
}

void CTrailgateDlg::ApplySmallScreenLayout() {
  const Ui::Size screen = view_->GetScreenSize();
  // Only screens narrower than 1024 or lower than 720 get the smaller layout.
  if (screen.width >= 1024 && screen.height >= 720) return;
  Ui::Rect window = view_->GetWindowRect();
  window.width -= kSmallScreenShrinkX;
  window.height -= kSmallScreenShrinkY;
  Ui::Rect browser = view_->GetItemRect(Ui::kIdcBrowser);
  browser.width -= kSmallScreenShrinkX;
  browser.height -= kSmallScreenShrinkY;
  view_->MoveItem(Ui::kIdcBrowser, browser);
  for (int id : {Ui::kIdcMainExtra, Ui::kIdcLaunch}) {
    if (!view_->HasItem(id)) continue;
    Ui::Rect r = view_->GetItemRect(id);
    r.x -= kSmallScreenShrinkX;
    r.y -= kSmallScreenShrinkY;
    view_->MoveItem(id, r);
  }
  window.x = (screen.width - window.width) / 2;
  // The window is centred, except on a screen 480 high, where it sits at the top.
  window.y = screen.height == 480 ? 0 : (screen.height - window.height) / 2;
  view_->MoveWindow(window);
}

void CTrailgateDlg::OnInitDialog() {
  // Crash reports are checked first because their result chooses the first worker: data validation
  // when local data may be damaged, otherwise the update.
  const bool damaged = s_.findAndSendCrashReports();
  view_->SetProgressRange(Ui::kIdcProgress, 0, 100);
  // Nothing can be launched before the launch state is known.
  view_->EnableItem(Ui::kIdcLaunch, false);
  ApplySmallScreenLayout();
  // The timer drives the dispatcher pump, the timer queue and the progress refresh in Handle.
  if (host_ != nullptr) host_->SetTimer(id_, kTimerId, kTimerMs);
  SetTitle("");
  SetButtonTexts();
  const std::string about = LoadLangString(kStringAbout);
  if (!about.empty()) view_->AddSysCommand(kSysCommandAbout, about);
  view_->SetIcon(Ui::kIdiApp);
  view_->BringToFront();

  s_.setStatusChangedCallback([] {
    Ui::PostMessage(g_instance.load(), Ui::Message{kMsgBackgroundStatusChanged, 0, 0, {}});
  });
  s_.setWorkerStartedCallback([this](std::shared_ptr<ICLWorker> worker) {
    view_->EnableItem(Ui::kIdcTools, worker && worker->AllowToolsWhileRunning());
    RefreshLaunchButton();
    RefreshProgress();
    Ui::PostMessage(ToolsDialog::GetOpenWindowId(), Ui::Message{kMsgRefreshToolsSheet, 0, 0, {}});
  });
  // The finished and failed callbacks run on worker threads, possibly while the dialog goes away:
  // window ids and a copy of the status reset, never the dialog itself.
  s_.setWorkerFinishedCallback([](std::shared_ptr<ICLWorker> worker) {
    if (worker && worker->CloseLoaderWhenDone()) {
      Ui::PostMessage(g_instance.load(), Ui::Message{Ui::kWmClose, 0, 0, {}});
      return;
    }
    Ui::PostMessage(g_instance.load(), Ui::Message{kMsgWorkerEnded, 0, 0, {}});
    Ui::PostMessage(ToolsDialog::GetOpenWindowId(), Ui::Message{kMsgWorkerEnded, 0, 0, {}});
  });
  // The reset entry is copied into the lambda, so this callback never reads the dialog.
  s_.setWorkerFailedCallback([reset = s_.statusReset](bool closeLoader) {
    if (reset) reset();
    if (closeLoader) {
      Ui::PostMessage(g_instance.load(), Ui::Message{Ui::kWmClose, 0, 0, {}});
      return;
    }
    Ui::PostMessage(g_instance.load(), Ui::Message{kMsgWorkerEnded, 0, 0, {}});
    Ui::PostMessage(ToolsDialog::GetOpenWindowId(), Ui::Message{kMsgWorkerEnded, 0, 0, {}});
  });
  s_.setAskRetryCallback([](const char* text) {
    Ui::IUiHost* host = Ui::GetUiHost();
    if (host == nullptr) return false;
    // Send waits for the UI thread's answer from AskRetry: 1 for retry, 0 otherwise.
    return host->Send(g_instance.load(), Ui::Message{kMsgRetryQuestion, 0, 0, text != nullptr ? text : ""}) != 0;
  });
  UpdateManager::SetErrorDialogHandler([](uint32_t stringId, const std::string& text, uint32_t flags) {
    Ui::IUiHost* host = Ui::GetUiHost();
    const intptr_t answer =
        host == nullptr ? 0
                        : host->Send(g_instance.load(), Ui::Message{kMsgShowErrorDialog, stringId,
                                                                    static_cast<intptr_t>(flags), text});
    // Only an OK from the error dialog means try again; having no host means cancel.
    return answer == Ui::kIdOk ? UpdateManager::kDialogTryAgain : UpdateManager::kDialogCancel;
  });

  try {
    std::shared_ptr<ICLWorker> first = damaged ? s_.makeValidatePaksWorker() : s_.makeUpdateWorker();
    if (first) s_.startWorker(first);
  } catch (const Kel::Exception&) {
    // The worker did not start; the status and the buttons say what runs.
  }
  CheckVersionChange();
  BuildStartPageUrl();
}

void CTrailgateDlg::OnCommand(int controlId) {
  try {
    if (controlId == Ui::kIdcLaunch) OnOK();
    if (controlId == Ui::kIdcTools) OnTools();
  } catch (const Kel::Exception&) {
    // A refused or failed start: nothing else happens.
  }
}

bool CTrailgateDlg::OnClose() {
  // Routed through OnMessage, so a close during the retry question is deferred like any other.
  OnMessage(Ui::Message{Ui::kWmClose, 0, 0, {}});
  return false;
}

bool CTrailgateDlg::OnKeyDown(int key) {
  if (key == Ui::kVkEscape) {
    OnMessage(Ui::Message{Ui::kWmClose, 0, 0, {}});
    return true;
  }
  if (key == Ui::kVkReturn) {
    if (view_->IsItemEnabled(Ui::kIdcLaunch)) OnCommand(Ui::kIdcLaunch);
    return true;
  }
  return false;
}

void CTrailgateDlg::OnSysCommand(uint32_t command) {
  // The low four bits of the system command are masked off before the comparison.
  if ((command & 0xFFF0) == kSysCommandAbout) CAboutDlg(id_).DoModal();
}

void CTrailgateDlg::OnDestroy() {
  if (host_ != nullptr) host_->KillTimer(id_, kTimerId);
}

// closing_ is set even when the abort is refused, so OnWorkerEnded posts the close again once the
// worker ends. ended_ makes EndDialog run only once.
void CTrailgateDlg::OnCloseRequest() {
  closing_ = true;
  if (!s_.abortCurrentWorker()) return;  // refused: closes when the worker ends
  if (host_ != nullptr) host_->KillTimer(id_, kTimerId);
  if (sleepBlocked_) {
    sleepBlocked_ = false;
    s_.setSleepBlocked(false);
  }
  if (!ended_) {
    ended_ = true;
    view_->EndDialog(Ui::kIdCancel);
  }
}

void CTrailgateDlg::OnOK() {
  // A refused abort leaves everything as it was.
  if (!s_.abortCurrentWorker()) return;
  s_.statusReset();
  SetTitle("");
  view_->Reload(Ui::kIdcBrowser);
  if (!s_.canLaunchClient()) return;
  std::string switches;
  const bool page64 = s_.buildClientArguments(switches);
  // The 64-bit client is chosen only on a 64-bit system with the options page's 64-bit setting on.
  LaunchClient(s_.isWow64() && page64, "--run" + switches);
}

void CTrailgateDlg::OnTools() {
  const uint32_t language = GetRegistryDword(Settings::Language);
  const int result = s_.showToolsDialog(0, false);
  // Only an OK that changed the stored language reloads the texts and the start page.
  if (result == Ui::kIdOk && GetRegistryDword(Settings::Language) != language) {
    CTrailgateApp::EnsureClientLanguage();
    SetButtonTexts();
    BuildStartPageUrl();
  }
}

std::string CTrailgateDlg::MakeClientPath(bool use64) {
  // With use64 the path starts with bin64/, followed by the client's name, the program-name suffix
  // and .exe.
  return std::string(use64 ? "bin64/" : "bin32/") + "Quorvane" + GetProgramNameSuffix() + kExeSuffix;
}

void CTrailgateDlg::LaunchClient(bool use64, const std::string& arguments) {
  const std::string path = MakeClientPath(use64);
  if (!FileExists(path)) {
    Box("Client executable not found.\nPlease restart Quorvane Vuzizura and try again.\nFile: " + path, Ui::kMbOk);
    // Ending like a client that never saw the mutex lets OnClientEnded look for crash reports or
    // start the content download.
    PostToSelf(kMsgGameClientEnded, 0);
    return;
  }
  const pid_t pid = s_.startClient(path, arguments);
  if (pid <= 0) {
    PostToSelf(kMsgGameClientEnded, 0);
    return;
  }
  // An earlier client keeps its own reaper; only the record is replaced.
  launched_ = ClientProcess::Watch(pid);
  try {
    StartClientMonitor();
  } catch (const Kel::Exception&) {
    // No monitor thread: undo what the start announced, as a client that
    // ended at once would.
    s_.onClientExited();
    PostToSelf(kMsgGameClientEnded, 0);
    return;
  }
  s_.sendHit(Analytics::ExeStartedHit(), false, Analytics::kKeepAliveLeave);
}

// Clears the run flag and joins, so the thread is gone before the caller goes on.
void CTrailgateDlg::StopMonitor() {
  if (!monitor_) return;
  monitorRun_ = false;
  monitor_->Join();
  monitor_.reset();
}

void CTrailgateDlg::StartClientMonitor() {
  s_.onClientStarted();
  view_->EnableItem(Ui::kIdcLaunch, false);
  view_->EnableItem(Ui::kIdcTools, false);
  // The old monitor is joined before client_ changes, since Run copies client_ when it starts.
  StopMonitor();
  client_ = std::move(launched_);
  monitorRun_ = true;
  try {
    monitor_ = std::make_unique<KelThread>(static_cast<KelRunnable*>(this), "QuorvaneMonitor", kMonitorThreadKind);
  } catch (...) {
    // The flag goes back to false when the thread cannot be made, and the failure passes on to
    // LaunchClient.
    monitorRun_ = false;
    throw;
  }
  monitor_->Resume();
}

// Ends when a wait on the client's named mutex returns anything but a timeout, or when the reaper
// marks the process ended. It also ends at once when the mutex cannot be opened and there is no
// process. seen tells OnClientEnded whether the mutex was ever open; for example, a client that
// never makes its mutex is polled every passMs until it ends, and seen stays 0.
void CTrailgateDlg::Run() {
  // Sets this thread's own locale to the client language.
  CTrailgateApp::ApplyUiLanguage();
  bool seen = false;
  Kel::Sys::MutexHandle mutex = Kel::Sys::kInvalidMutexHandle;
  const std::shared_ptr<ClientProcess> process = client_;
  const uint32_t passMs = s_.monitorPassMs;
  while (monitorRun_.load()) {
    if (mutex == Kel::Sys::kInvalidMutexHandle) {
      mutex = Kel::Sys::OpenNamedMutex(BuildInstanceMutexName(true, "Quorvane"));
      if (mutex == Kel::Sys::kInvalidMutexHandle) {
        if (!process) break;
        Kel::Sys::SleepMilliseconds(passMs);
      }
    }
    if (mutex != Kel::Sys::kInvalidMutexHandle) {
      seen = true;
      // Released, abandoned or failed: the client is done with it.
      if (Kel::Sys::WaitNamedMutex(mutex, passMs) != Kel::Sys::kWaitTimeout) break;
    }
    if (process && process->ended.load()) break;
  }
  // onClientExited runs on this thread, before the window hears that the client ended.
  s_.onClientExited();
  if (mutex != Kel::Sys::kInvalidMutexHandle) Kel::Sys::CloseNamedMutex(mutex);
  Ui::PostMessage(g_instance.load(), Ui::Message{kMsgGameClientEnded, seen ? 1u : 0u, 0, {}});
}

// questionOpen_ is on only while the box is shown. The held messages are posted back afterwards,
// not handled here.
intptr_t CTrailgateDlg::AskRetry(const std::string& text) {
  questionOpen_ = true;
  const int answer = Box(text, Ui::kMbRetryCancel | Ui::kMbIconExclamation);
  questionOpen_ = false;
  // What waited for the answer runs now, in its order.
  std::vector<Ui::Message> held;
  held.swap(deferred_);
  for (Ui::Message& message : held) {
    if (host_ != nullptr) host_->Post(id_, std::move(message));
  }
  return answer == Ui::kIdRetry ? 1 : 0;
}

void CTrailgateDlg::OnWorkerEnded() {
  // A close that waited for the worker is carried out now.
  if (closing_) {
    PostToSelf(Ui::kWmClose);
    return;
  }
  SetTitle("");
  const bool started = s_.startPendingWorker();
  BuildStartPageUrl();
  // With no pending worker started, the tools button follows the client state and the server
  // version is checked.
  if (!started) {
    view_->EnableItem(Ui::kIdcTools, !s_.isClientRunning());
    s_.checkServerVersion();
  }
}

void CTrailgateDlg::OnClientEnded(bool mutexSeen) {
  // The start page is reloaded and the content index rebuilt only when the mutex was seen.
  if (mutexSeen) {
    BuildStartPageUrl();
    try {
      s_.contentRebuildIndex();
    } catch (const Kel::Exception&) {
      // A package or descriptor that cannot be read: the index stays unbuilt,
      // and the download started below names the file to the player.
    }
  }
  // Crash reports come first: if any are found, a data check is queued; otherwise a download
  // starts only when no worker runs.
  if (s_.findAndSendCrashReports()) {
    try {
      if (std::shared_ptr<ICLWorker> worker = s_.makeValidatePaksWorker()) s_.postWorker(worker);
    } catch (const Kel::Exception&) {
      Box("Failed to start data verification. Please restart the trailgate, and start a data verification via the "
          "Folders tab in the loader's Tools window.",
          Ui::kMbIconError);
    }
  } else if (!s_.currentWorker()) {
    StartDynamicContentDownload();
  }
}

void CTrailgateDlg::OnUpdateRequest() {
  // An update already running, or a current worker of any type other than dynamic content, leaves
  // things as they are. With no worker the update starts; behind a content download it is posted.
  if (s_.isUpdating()) return;
  const std::shared_ptr<ICLWorker> current = s_.currentWorker();
  std::shared_ptr<ICLWorker> update;
  if (!current) {
    if ((update = s_.makeUpdateWorker())) s_.startWorker(update);
  } else if (current->GetType() == kWorkerTypeDynamicContent) {
    if ((update = s_.makeUpdateWorker())) s_.postWorker(update);
  }
}

void CTrailgateDlg::OnUpdateResult(uint32_t code) {
  switch (code) {
    // Code 0 initialises content and queues or starts the content download. Code 1 closes for a
    // restart, code 2 closes unless the update made way for another worker, and any other code
    // shows an error and closes.
    case 0: {
      s_.sendHit(Analytics::UpdateCompleteHit(), false, Analytics::kKeepAliveStop);
      s_.contentInitialize();
      if (s_.currentWorker()) {
        if (auto worker = s_.makeDownloadDynamicContentWorker(0, false)) s_.setPendingWorker(worker);
      } else {
        StartDynamicContentDownload();
      }
      break;
    }
    case 1:
      // restart_ is set before the close is posted.
      restart_ = true;
      PostToSelf(Ui::kWmClose);
      s_.sendHit(Analytics::UpdateCompleteHit(), false, Analytics::kKeepAliveStop);
      break;
    case 2: {
      // An update stopped to make way for another worker reports 2 too: that
      // worker runs on. An update that ended by itself (a question cancelled,
      // elevation declined, a download failed) ends the launcher, as does one
      // stopped with nothing to replace it.
      const std::shared_ptr<ICLWorker> current = s_.currentWorker();
      // For example, an update replaced by a validation worker leaves a current worker of another
      // type with updateWasStopped true, so nothing closes.
      const bool replaced = current && current->GetType() != kWorkerTypeUpdate && s_.updateWasStopped &&
                            s_.updateWasStopped();
      if (!replaced) PostToSelf(Ui::kWmClose);
      break;
    }
    default:
      ShowUpdateError(code);
      PostToSelf(Ui::kWmClose);
      break;
  }
}

void CTrailgateDlg::OnMoveEnded(bool failed) {
  // Whether or not the move failed, the content download is queued or started.
  if (failed) Box("Failed to move planet data: Please Contact support if the problem persists.", Ui::kMbIconError);
  if (s_.currentWorker()) {
    if (auto worker = s_.makeDownloadDynamicContentWorker(0, false)) s_.setPendingWorker(worker);
  } else {
    StartDynamicContentDownload();
  }
}

intptr_t CTrailgateDlg::OnMessage(const Ui::Message& message) {
  // Held messages return 1 at once; they reach Handle later through AskRetry's reposts.
  if (questionOpen_ && IsDeferredWhileAsking(message.id)) {
    deferred_.push_back(message);
    return 1;
  }
  try {
    return Handle(message);
  } catch (const Kel::Exception&) {
    // A follow-up that could not be submitted is lost, as a refused one is.
    return 1;
  }
}

intptr_t CTrailgateDlg::Handle(const Ui::Message& message) {
  switch (message.id) {
    case Ui::kWmTimer:
      // Only this dialog's timer counts; other timer ids are answered with 0.
      if (message.wParam == kTimerId) {
        s_.pumpDispatcher();
        s_.runTimerQueue();
        RefreshProgress();
      }
      return 0;
    case Ui::kWmClose:
      OnCloseRequest();
      return 0;
    case kMsgReloadStartPage:
      // Navigates to the current location again, reloading the start page as it stands.
      view_->Navigate(Ui::kIdcBrowser, view_->GetLocation(Ui::kIdcBrowser));
      return 1;
    case kMsgBackgroundStatusChanged:
      RefreshProgress();
      return 1;
    case kMsgRetryQuestion:
      return AskRetry(message.text);
    case kMsgWorkerEnded:
      OnWorkerEnded();
      return 1;
    case kMsgGameClientEnded:
      OnClientEnded(message.wParam != 0);
      return 1;
    case kMsgRefreshLaunchState:
      RefreshLaunchButton();
      return 1;
    case kMsgStartClientUpdate:
      OnUpdateRequest();
      return 1;
    case kMsgClientUpdateResult:
      OnUpdateResult(static_cast<uint32_t>(message.wParam));
      return 1;
    case kMsgContentMoveEnded:
      OnMoveEnded(message.wParam == 1);
      return 1;
    case kMsgStartPlanetDataDownload:
      // Any pending worker is dropped before the download is posted.
      s_.clearPendingWorker();
      if (auto worker = s_.makeDownloadDynamicContentWorker(0, false)) s_.postWorker(worker);
      return 1;
    case kMsgStartPendingWorker:
      s_.startPendingWorker();
      return 1;
    case kMsgAbortAndStartPending:
      s_.abortCurrentAndStartPending();
      return 1;
    case kMsgShowErrorDialog: {
      KelErrorDlg dialog(static_cast<uint32_t>(message.wParam), message.text, (message.lParam & 1) != 0, id_);
      // The dialog's result becomes the answer sent back to the error-dialog handler.
      return dialog.DoModal();
    }
    default:
      return 0;
  }
}

}  // namespace Kel
