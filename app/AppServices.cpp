/*
 * Fills the AppServices table with the real services. Most entries forward straight to a static
 * function, and a few are small adapters that change a call's shape or join several calls into
 * one. MakeRealAppServices builds a fresh table on every call. GetAppServices builds one on first
 * use and keeps handing out that same object, so writes made through ScopedAppServices change what
 * every dialog calls. The helpers in the unnamed namespace provide the entries that need code of
 * their own: the connectivity probe, the client start and the start-page facts.
 */
#include "app/AppServices.h"

#include <sstream>
#include <vector>

#include "app/KelClientOptionsDlg.h"
#include "app/ToolsDialog.h"
#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "core/IsWow64.h"
#include "core/SystemInfo.h"
#include "core/TimerQueue.h"
#include "net/Analytics.h"
#include "net/DownloadManager.h"
#include "net/HttpRequest.h"
#include "net/RouterConnector.h"
#include "packages/CrashReport.h"
#include "platform/Process.h"
#include "platform/SleepInhibitor.h"
#include "update/BackgroundStatus.h"
#include "update/ClientHandover.h"
#include "update/UpdateManager.h"
#include "update/ContentDownload.h"
#include "update/DownloadDynamicContentWorker.h"
#include "update/UpdateWorker.h"
#include "update/ValidatePaksWorker.h"
#include "update/WorkerController.h"
#include "config/AppFolders.h"

namespace Kel {
namespace {

// The address the connectivity probe asks; the option replaces it.
constexpr const char* kProbeUrlOption = "web.probe.url";
// The fallback passed to GetOptionString for the probe address.
constexpr const char* kDefaultProbeUrl = "http://www.example.com/";

// True when one GET of the probe address succeeds within 10 seconds. The answer's body and the
// sent flag are not read; only the call's result counts.
bool ProbeInternet() {
  std::string url;
  GetOptionString(url, kProbeUrlOption, kDefaultProbeUrl);
  std::string body;
  bool sent = false;
  HttpRequestDesc desc;
  desc.timeoutMs = 10000;
  return HttpGetString(KelURI(url, true), body, sent, desc);
}

// Splits on runs of whitespace without handling quotes, so -x "a b" gives three arguments: -x, "a
// and b". An empty or all-blank string starts the client with no arguments.
pid_t StartClientProcess(const std::string& path, const std::string& arguments) {
  std::vector<std::string> args;
  std::istringstream words(arguments);
  for (std::string word; words >> word;) args.push_back(word);
  return Kel::Sys::StartProcess(path, args);
}

StartPageFacts CollectFacts() {
  // Collect runs before any getter below is read.
  SystemInfo::Collect();
  StartPageFacts facts;
  facts.memoryMB = SystemInfo::GetSystemMemoryMB();
  facts.directX = SystemInfo::GetDirectXVersion();
  const GraphicsAdapterInfo adapter = SystemInfo::GetGraphicsAdapter();
  facts.adapterDescription = adapter.description;
  // Only the low 16 bits of driverVersionLow are kept; for example, 0x00150A3C becomes 0x0A3C,
  // which is 2620.
  facts.driverBuild = adapter.driverVersionLow & 0xFFFF;
  facts.vendorId = adapter.vendorId;
  facts.deviceId = adapter.deviceId;
  facts.pixelShader = adapter.pixelShaderVersion;
  facts.osName = SystemInfo::GetOsName();
  return facts;
}

}  // namespace

AppServices MakeRealAppServices() {
  AppServices s;
  s.initWorkers = &WorkerController::Init;
  s.shutdownWorkers = &WorkerController::Shutdown;
  s.pumpDispatcher = &WorkerController::PumpDispatcher;
  s.startWorker = &WorkerController::Start;
  s.postWorker = &WorkerController::Post;
  s.setPendingWorker = &WorkerController::SetPending;
  s.clearPendingWorker = &WorkerController::ClearPending;
  s.startPendingWorker = &WorkerController::StartPending;
  s.abortCurrentWorker = &WorkerController::AbortCurrent;
  s.abortCurrentAndStartPending = &WorkerController::AbortCurrentAndStartPending;
  s.currentWorker = &WorkerController::GetCurrentWorker;
  s.setWorkerStartedCallback = &WorkerController::SetStartedCallback;
  s.setWorkerFinishedCallback = &WorkerController::SetFinishedCallback;
  s.setWorkerFailedCallback = &WorkerController::SetFailedCallback;
  s.setAskRetryCallback = &WorkerController::SetAskRetryCallback;

  // Each maker wraps its concrete worker in a shared_ptr to ICLWorker, so the lambda's return type
  // matches WorkerPtr.
  s.makeUpdateWorker = [] { return std::shared_ptr<ICLWorker>(std::make_shared<UpdateWorker>()); };
  s.makeValidatePaksWorker = [] { return std::shared_ptr<ICLWorker>(std::make_shared<ValidatePaksWorker>()); };
  s.makeDownloadDynamicContentWorker = [](uint32_t mode, bool downloaded) {
    return std::shared_ptr<ICLWorker>(std::make_shared<DownloadDynamicContentWorker>(mode, downloaded));
  };

  // Both steps sit under one entry: the handover steps are installed first, then Init runs.
  s.initUpdateManager = [] {
    UpdateManager::InstallHandoverSteps();
    UpdateManager::Init();
  };
  s.shutdownUpdateManager = &UpdateManager::Shutdown;
  s.canLaunchClient = &UpdateManager::CanLaunchClient;
  s.isUpdating = &UpdateManager::IsUpdating;
  // Taken from UpdateWorker rather than UpdateManager, unlike the entries around it.
  s.updateWasStopped = &UpdateWorker::WasStopped;
  s.isClientRunning = &UpdateManager::IsClientRunning;
  s.isMaintenanceMode = &UpdateManager::IsMaintenanceMode;
  s.checkServerVersion = &UpdateManager::CheckServerVersion;
  s.onClientStarted = &UpdateManager::OnClientStarted;
  s.onClientExited = &UpdateManager::OnClientExited;
  s.restartSelf = &UpdateManager::RestartSelf;
  s.waitForProcessExit = &UpdateManager::WaitForProcessExit;

  s.statusIsActive = &BackgroundStatus::IsActive;
  s.statusHasFailed = &BackgroundStatus::HasFailed;
  s.statusShowDetails = &BackgroundStatus::GetShowDetails;
  s.statusIsIndeterminate = &BackgroundStatus::IsIndeterminate;
  s.statusProgress = &BackgroundStatus::GetProgress;
  s.statusText = &BackgroundStatus::GetStatusText;
  s.statusTimeRemainingText = &BackgroundStatus::GetTimeRemainingText;
  s.statusReset = &BackgroundStatus::Reset;
  s.setStatusChangedCallback = &BackgroundStatus::SetChangedCallback;

  s.initAnalytics = &Analytics::Initialize;
  s.shutdownAnalytics = &Analytics::Shutdown;
  s.sendHit = &Analytics::SendHit;

  s.initRouter = [] {
    // Without a thread pool the router is never initialised, and this entry does nothing.
    if (IDispatcher* pool = WorkerController::GetThreadPool()) RouterConnector::Init(*pool);
  };
  s.shutdownRouter = &RouterConnector::Shutdown;
  s.runTimerQueue = &TimerQueue::Run;
  s.shutdownTimerQueue = &TimerQueue::Shutdown;
  s.clearDownloadConnections = &DownloadManager::ClearConnections;
  s.setupFolders = [](uint32_t flags) { AppFolders::Setup(flags); };

  s.contentInitialize = &ContentDownload::Initialize;
  s.contentRebuildIndex = &ContentDownload::RebuildIndex;
  s.contentDownloadThreadRunning = &ContentDownload::IsDownloadThreadRunning;
  s.contentAbortDownloadRun = &ContentDownload::AbortDownloadRun;
  s.contentShutdown = &ContentDownload::Shutdown;

  // Turns the out-parameter of FindAndSendCrashReports into the entry's return value.
  s.findAndSendCrashReports = [] {
    bool damaged = false;
    CrashReport::FindAndSendCrashReports(damaged);
    return damaged;
  };
  s.connectivityProbe = &ProbeInternet;
  s.startPageFacts = &CollectFacts;

  s.isWow64 = &IsWow64;
  s.buildClientArguments = &KelClientOptionsDlg::AppendStoredClientSwitches;
  s.startClient = &StartClientProcess;
  s.showToolsDialog = [](uint32_t mode, bool singlePage) { return ToolsDialog::Show(mode, singlePage); };
  s.setSleepBlocked = [](bool block) {
    // One inhibitor for the whole process, built on the first call, so every later call switches
    // the same object.
    static Sys::SleepInhibitor inhibitor;
    inhibitor.SetBlocked(block);
  };
  // Here no window is ever found, so ShowRunningInstance always falls through to its message box
  // unless this entry is replaced.
  s.raiseWindowByTitle = [](const std::string&) { return false; };
  return s;
}

AppServices& GetAppServices() {
  // A function-local static, built once on first call with thread-safe initialisation. It is
  // returned by reference, so a write to it is seen by every caller.
  static AppServices services = MakeRealAppServices();
  return services;
}

}  // namespace Kel
