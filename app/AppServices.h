// AppServices.h: everything the dialogs call outside themselves, as one table
// of functions. Each defaults to the real service; tests replace single
// entries (ScopedAppServices), and services still being written elsewhere
// are reached only through here, so the dialogs need no change when they
// arrive.
//
// Threads: entries are replaced only while no dialog runs. Each entry keeps
// the threading rules of the function it stands for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Version.h"
#include "net/AnalyticsHits.h"
#include "net/DownloadProgress.h"
#include "update/ICLWorker.h"

namespace Kel {

struct StartPageFacts {
  uint64_t memoryMB = 0;
  Version directX;
  std::string adapterDescription;
  uint32_t driverBuild = 0;  // low 16 bits of the driver version
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  std::string pixelShader;
  std::string osName;
};

struct AppServices {
  using WorkerPtr = std::shared_ptr<ICLWorker>;

  // Worker controller.
  std::function<void()> initWorkers;
  std::function<void()> shutdownWorkers;
  std::function<void()> pumpDispatcher;
  std::function<void(WorkerPtr)> startWorker;
  std::function<void(WorkerPtr)> postWorker;
  std::function<void(WorkerPtr)> setPendingWorker;
  std::function<void()> clearPendingWorker;
  std::function<bool()> startPendingWorker;
  std::function<bool()> abortCurrentWorker;
  std::function<bool()> abortCurrentAndStartPending;
  std::function<WorkerPtr()> currentWorker;
  std::function<bool()> hasPendingWorker;
  std::function<void(std::function<void(WorkerPtr)>)> setWorkerStartedCallback;
  std::function<void(std::function<void(WorkerPtr)>)> setWorkerFinishedCallback;
  std::function<void(std::function<void(bool)>)> setWorkerFailedCallback;
  std::function<void(std::function<bool(const char*)>)> setAskRetryCallback;

  // Workers; an empty result means the worker is not available in this build.
  std::function<WorkerPtr()> makeUpdateWorker;
  std::function<WorkerPtr()> makeValidatePaksWorker;
  std::function<WorkerPtr(uint32_t mode, bool flag)> makeDownloadDynamicContentWorker;

  // Update manager.
  std::function<void()> initUpdateManager;
  std::function<void()> shutdownUpdateManager;
  std::function<bool()> canLaunchClient;
  std::function<bool()> isUpdating;
  // The last client update was stopped for another worker (or to close).
  std::function<bool()> updateWasStopped;
  std::function<bool()> isClientRunning;
  std::function<bool()> isMaintenanceMode;
  std::function<void()> checkServerVersion;
  std::function<void()> onClientStarted;
  std::function<void()> onClientExited;
  std::function<bool()> restartSelf;
  std::function<bool(pid_t, uint32_t)> waitForProcessExit;

  // Background status.
  std::function<bool()> statusIsActive;
  std::function<bool()> statusHasFailed;
  std::function<bool()> statusShowDetails;
  std::function<bool()> statusIsIndeterminate;
  std::function<std::shared_ptr<DownloadProgress>()> statusProgress;
  std::function<std::string()> statusText;
  std::function<std::string()> statusTimeRemainingText;
  std::function<void()> statusReset;
  std::function<void(std::function<void()>)> setStatusChangedCallback;

  // Analytics.
  std::function<void()> initAnalytics;
  std::function<void()> shutdownAnalytics;
  std::function<void(const Analytics::HitBase&, bool dontPersist, int keepAliveMode)> sendHit;

  // Router, delayed calls, download servers, folders.
  std::function<void()> initRouter;
  std::function<void()> shutdownRouter;
  std::function<void()> runTimerQueue;
  std::function<void()> shutdownTimerQueue;
  std::function<void()> clearDownloadConnections;
  std::function<void(uint32_t flags)> setupFolders;

  // Content download.
  std::function<void()> contentInitialize;
  std::function<void()> contentRebuildIndex;
  std::function<bool()> contentDownloadThreadRunning;
  std::function<void()> contentAbortDownloadRun;
  std::function<void()> contentShutdown;

  // Crash reports: true when the local data may be damaged.
  std::function<bool()> findAndSendCrashReports;
  // One GET of a well-known public page: true when it answered.
  std::function<bool()> connectivityProbe;
  std::function<StartPageFacts()> startPageFacts;

  // Game client.
  std::function<bool()> isWow64;
  // The client switches (" -windowmode" ...) appended to `out`; returns the
  // options page's "Use 64-bit client" value.
  std::function<bool(std::string& out)> buildClientArguments;
  // Starts `path` (relative to the working folder) with the switches split
  // into arguments; the process id, or -1.
  std::function<pid_t(const std::string& path, const std::string& arguments)> startClient;
  // The Tools sheet, shown modally (mode, single page); its result.
  std::function<int(uint32_t mode, bool singlePage)> showToolsDialog;
  // Keeps the system from sleeping while background work runs.
  std::function<void(bool block)> setSleepBlocked;
  // Raises the top-level window with exactly this title; false when none.
  std::function<bool(const std::string& title)> raiseWindowByTitle;

  // One pass of the monitor loop sleeps and waits this long.
  uint32_t monitorPassMs = 500;
};

// The process-wide table, with the real services.
AppServices& GetAppServices();
AppServices MakeRealAppServices();

// Test-only: the table as it was is restored at the end of the scope.
class ScopedAppServices {
 public:
  ScopedAppServices() : saved_(GetAppServices()) {}
  ~ScopedAppServices() { GetAppServices() = saved_; }
  ScopedAppServices(const ScopedAppServices&) = delete;
  ScopedAppServices& operator=(const ScopedAppServices&) = delete;
  AppServices& operator*() { return GetAppServices(); }
  AppServices* operator->() { return &GetAppServices(); }

 private:
  AppServices saved_;
};

}  // namespace Kel
