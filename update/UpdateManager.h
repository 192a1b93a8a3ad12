// UpdateManager.h: the update manager's shared state, and the version and
// maintenance check that keeps it current.
//
// The routers are asked for the server version and the maintenance flag one
// minute after Init and then every minute, when the game client exits, and
// whenever the main dialog asks. The answer is compared with "version.txt";
// when neither an update, a content move nor the game client runs, the dialog
// is told to refresh its Launch button or, on a version change found by the
// periodic check or the client's exit, to start a client update. A query that
// got no answer at all only refreshes the Launch button: it blocks launching
// but starts no update.
//
// One lock guards the state. It is taken by the user-interface thread
// (getters, CheckServerVersion), the background pool's thread (periodic
// check, answers) and the update manager's own thread, and it is held while
// messages are posted, so the dialog sees them in the order the state changed.
#pragma once

#include <cstdint>
#include <functional>

#include "core/IDispatcher.h"
#include "core/NamedLock.h"
#include "core/Version.h"
#include "net/RouterConnector.h"

class KelThreadPool;

namespace Kel::UpdateManager {

// Current operation values.
inline constexpr uint32_t kOperationNone = 0;
inline constexpr uint32_t kOperationClientUpdate = 1;
inline constexpr uint32_t kOperationContentMove = 2;

inline constexpr const char* kMaintenanceModeOption = "trailgate.maintenanceMode";
inline constexpr const char* kVersionFile = "version.txt";

// Creates the update manager's pool (one thread; an earlier pool is deleted)
// and starts the one-minute check on the worker controller's background
// pool, which must exist by then (without it no periodic check runs).
void Init();
// Deletes the update manager's pool; its thread ends.
void Shutdown();
// The update manager's pool, or null outside Init..Shutdown.
KelThreadPool* GetThreadPool();

// The lock guarding the state below; recursive.
NamedLock& GetLock();

// The dialog's own check: never asks for an update.
void CheckServerVersion();
// The periodic check; always true, so it repeats.
bool PeriodicVersionCheck(bool updateOnChange);
// Caller holds the lock. Asks the routers unless a query is pending or the
// game client runs. Always true.
bool QueryServerVersion(bool updateOnChange);
// Background pool: takes an answer (see the file comment).
void OnVersionAnswer(const RouterConnector::VersionInfo& info, bool updateOnChange);

void OnClientStarted();
// Also checks the version again, asking for an update on a change.
void OnClientExited();

bool IsClientRunning();
bool IsMaintenanceMode();
bool IsUpdating();
// No operation running, a server version known, no maintenance, no client.
bool CanLaunchClient();

uint32_t GetCurrentOperation();
void SetCurrentOperation(uint32_t operation);
Version GetServerVersion();

// Test-only. Replaces RouterConnector::RequestVersion; empty restores it.
void SetRequestVersionForTesting(std::function<void(RouterConnector::Callback)> request);
// Test-only. Back to the state at process start (no pool is touched).
void ResetForTesting();

}  // namespace Kel::UpdateManager
