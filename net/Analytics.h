// Analytics.h: funnel hits and the keep-alive event, sent to the analytics
// collection service as form POSTs.
//
// Analytics is set up once at start-up and stays off unless the machine has a
// client id (registry ClientID). The last funnel step sent is kept in the
// registry (UserInfo/HState), so each step goes out at most once across runs.
// All failures are silent: a hit that cannot be sent is dropped and does not
// advance the funnel.
//
// One lock serialises hits and the keep-alive, POST included. The keep-alive
// timer is started and stopped only after that lock is released (the timer's
// Stop waits for a keep-alive that may itself be waiting for the lock); the
// latest wish wins, and an older start or stop is never applied after a newer
// one.
//
// The collection and IP lookup addresses are built in; the options
// "analytics.collect_url" and "analytics.ip_url" replace them (local servers).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/AnalyticsHits.h"
#include "platform/UserLocale.h"

namespace Kel::Analytics {

inline constexpr const char* kOptionCollectUrl = "analytics.collect_url";
inline constexpr const char* kOptionIpUrl = "analytics.ip_url";
inline constexpr std::chrono::minutes kKeepAliveInterval{29};
// Connect and receive time-out of the IP lookup and of every POST.
inline constexpr uint32_t kRequestTimeoutMs = 5000;

// keepAliveMode of SendHit.
inline constexpr int kKeepAliveStart = 0;
inline constexpr int kKeepAliveStop = 1;
inline constexpr int kKeepAliveLeave = 2;

// Reads the ids, looks up the public IP and gathers the common parameters;
// any failure leaves analytics off.
void Initialize();
// Sends the hit when analytics is on and the last step sent is one of its
// prerequisites (or it has none), then records its step (in the registry too
// unless dontPersist). Then, sent or not, starts (0, replacing a running
// timer) or stops (1) the keep-alive; other modes leave it.
void SendHit(const HitBase& hit, bool dontPersist, int keepAliveMode);
// Turns analytics off and stops the keep-alive; later hits are dropped.
void Shutdown();

// The addresses in use: the option, else the built-in one.
std::string GetCollectUrl();
std::string GetIpLookupUrl();
// The production tracking id for "" and "pro01", another one for other sites.
std::string GetTrackingId(const std::string& siteName);
// "de-DE"; "unknown" for a part that cannot be read.
std::string MakeUserLanguage(const Kel::Sys::LocaleCodes& codes);

// State, for tests and diagnostics.
bool IsEnabled();
uint32_t GetLastStep();
bool IsKeepAliveRunning();

// Test-only: the request time-out; 0 restores kRequestTimeoutMs.
void SetRequestTimeoutForTesting(uint32_t milliseconds);

}  // namespace Kel::Analytics
