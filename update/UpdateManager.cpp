/*
 * Keeps the update manager's state in one process-lifetime struct behind one lock, and runs the
 * version and maintenance check. A query sets queryPending and asks the routers, or the test hook
 * instead. The answer reaches OnVersionAnswer, which clears the flag and stores the maintenance
 * flag and server version. When no operation and no client runs, it compares version.txt and posts
 * either a start-update or a refresh message to the main window. Init makes the manager's
 * one-thread pool and starts the periodic check on the worker controller's background pool.
 */
#include "update/UpdateManager.h"

#include <memory>
#include <utility>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "core/KelDuration.h"
#include "core/KelThreadPool.h"
#include "update/MainWindowLink.h"
#include "update/PeriodicWrapper.h"
#include "update/WorkerController.h"

namespace Kel::UpdateManager {
namespace {

constexpr uint32_t kPoolThreadKind = 5;

struct ManagerState {
  NamedLock lock{"UpdateManager", false, false};
  // Guarded by lock.
  uint32_t currentOperation = kOperationNone;
  bool clientRunning = false;
  bool queryPending = false;
  bool maintenance = false;
  Version serverVersion;
  // Set by Init and Shutdown on the user-interface thread.
  std::unique_ptr<KelThreadPool> pool;
  // Test hook; set while nothing runs.
  std::function<void(RouterConnector::Callback)> request;
};

ManagerState& State() {
  static ManagerState* state = new ManagerState;  // never destroyed: jobs may outlive statics
  return *state;
}

// Starts from the routers' flag; when an option store exists, its Get is handed this value to
// overwrite, so a stored maintenance option can decide instead.
bool MaintenanceFromOption(bool answer) {
  bool value = answer;
  if (const OptionStore* store = GetOptionStore()) store->Get(kMaintenanceModeOption, kOptionTypeBool, &value);
  return value;
}

}  // namespace

void Init() {
  ManagerState& s = State();
  // Deleting the old pool first ends its thread before the new pool exists.
  s.pool.reset();
  s.pool = std::make_unique<KelThreadPool>("", 1, kPoolThreadKind);
  IDispatcher* background = WorkerController::GetThreadPool();
  if (background == nullptr) return;
  // Passing true lets a version change found by this check start an update. The lambda's true
  // result keeps the wrapper repeating.
  PeriodicWrapper([] { return PeriodicVersionCheck(true); }, *background,
                  KelDuration(1, KelTimePrecision::Minute))
      .Start();
}

void Shutdown() { State().pool.reset(); }

KelThreadPool* GetThreadPool() { return State().pool.get(); }

NamedLock& GetLock() { return State().lock; }

void CheckServerVersion() {
  // QueryServerVersion expects its caller to hold the lock; false means an answer only refreshes
  // the Launch button.
  NamedLockGuard guard(GetLock());
  QueryServerVersion(false);
}

bool PeriodicVersionCheck(bool updateOnChange) {
  NamedLockGuard guard(GetLock());
  return QueryServerVersion(updateOnChange);
}

bool QueryServerVersion(bool updateOnChange) {
  ManagerState& s = State();
  // Still true, so the periodic check keeps repeating. OnClientExited asks again once the client
  // is gone.
  if (s.queryPending || s.clientRunning) return true;
  // Set before asking so a second caller skips; only OnVersionAnswer and ResetForTesting clear it.
  s.queryPending = true;
  // updateOnChange is captured by value so the answer knows which kind of check asked.
  RouterConnector::Callback callback = [updateOnChange](const RouterConnector::VersionInfo& info) {
    OnVersionAnswer(info, updateOnChange);
  };
  if (s.request) {
    s.request(std::move(callback));
  } else {
    RouterConnector::RequestVersion(std::move(callback));
  }
  return true;
}

void OnVersionAnswer(const RouterConnector::VersionInfo& info, bool updateOnChange) {
  ManagerState& s = State();
  NamedLockGuard guard(s.lock);
  s.queryPending = false;
  s.maintenance = MaintenanceFromOption(info.maintenance != 0);
  s.serverVersion = info.version;
  // The answer is stored even while busy; only the message to the dialog is skipped.
  if (s.currentOperation != kOperationNone || s.clientRunning) return;
  Version local;
  // An unreadable version.txt counts as a change.
  const bool same = ReadFirstLineVersion(kVersionFile, local) && local == info.version;
  // No router answered: launching stays blocked, but an update would only
  // compare the whole client again every minute and stop a data download.
  const bool update = !same && updateOnChange && info.failed == 0;
  // For example, with version.txt at 1.2 and the server at 1.3, the periodic check (updateOnChange
  // true, failed 0) posts kMsgStartClientUpdate. CheckServerVersion posts only a refresh.
  PostToMainWindow(update ? kMsgStartClientUpdate : kMsgRefreshLaunchState, 0, 0);
}

void OnClientStarted() {
  NamedLockGuard guard(GetLock());
  State().clientRunning = true;
}

void OnClientExited() {
  NamedLockGuard guard(GetLock());
  State().clientRunning = false;
  // clientRunning must be cleared first, or the query would be skipped as if the client still ran.
  QueryServerVersion(true);
}

bool IsClientRunning() {
  NamedLockGuard guard(GetLock());
  return State().clientRunning;
}

bool IsMaintenanceMode() {
  NamedLockGuard guard(GetLock());
  return State().maintenance;
}

bool IsUpdating() {
  NamedLockGuard guard(GetLock());
  return State().currentOperation == kOperationClientUpdate;
}

// serverVersion stays null until a first answer arrives, so launching is blocked until then.
bool CanLaunchClient() {
  NamedLockGuard guard(GetLock());
  const ManagerState& s = State();
  return s.currentOperation == kOperationNone && !s.serverVersion.IsNull() && !s.maintenance &&
         !s.clientRunning;
}

uint32_t GetCurrentOperation() {
  NamedLockGuard guard(GetLock());
  return State().currentOperation;
}

void SetCurrentOperation(uint32_t operation) {
  NamedLockGuard guard(GetLock());
  State().currentOperation = operation;
}

Version GetServerVersion() {
  NamedLockGuard guard(GetLock());
  return State().serverVersion;
}

void SetRequestVersionForTesting(std::function<void(RouterConnector::Callback)> request) {
  State().request = std::move(request);
}

void ResetForTesting() {
  ManagerState& s = State();
  NamedLockGuard guard(s.lock);
  s.currentOperation = kOperationNone;
  s.clientRunning = false;
  s.queryPending = false;
  s.maintenance = false;
  s.serverVersion = Version();
}

}  // namespace Kel::UpdateManager
