// Analytics.cpp: set-up, hits, the keep-alive timer and the shared state.
#include "net/Analytics.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <atomic>
#include <exception>
#include <mutex>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/CalendarTime.h"
#include "core/Exception.h"
#include "core/FileTimeValue.h"
#include "core/KelURI.h"
#include "core/NamedLock.h"
#include "core/OsInfo.h"
#include "core/PeriodicTimer.h"
#include "core/TextUtils.h"
#include "net/HttpRequest.h"

namespace Kel::Analytics {
namespace {

// Built-in addresses and the production tracking id, kept scrambled.
constexpr char kScrambledCollectUrl[] =
    "\xFF\xE6\xF9\xF8\xB9\x51\x56\x19\x0A\x1E\x17\x09\x38\x25\x7F\x3D\x32\x2D\x4F\x4E"
    "\x52\x40\x4C\x0A\x7A\x62\x74\x7D\x7B\x6A\x64\xD3\x94\x9D\x81\x84\x86\xBD\xAD";
// Each seed belongs to its scrambled text and is passed with it to DescrambleString.
constexpr uint8_t kCollectUrlSeed = 0x5A;
constexpr char kScrambledTrackingId[] = "\xAE\xB7\xDC\xD8\xDF\xD0\xEC\xEB\xE6\xF9\xF0\xE9\x8E";
constexpr uint8_t kTrackingIdSeed = 0x3C;
constexpr char kScrambledIpUrl[] =
    "\x87\x9E\x91\x90\xE1\xF9\xFE\xA5\xB7\xEC\xCC\xCD\xDC\xDC\xDF\xC5\xF1\xFF\xBB\xF5"
    "\xF3\xE7\xEC\x0C\x1B\x17";
constexpr uint8_t kIpUrlSeed = 0x71;
// An address answer is a line of text; anything longer is not one.
constexpr size_t kMaxAddressAnswerSize = 64u << 10;
// The tracking id of the test environments.
constexpr const char* kTestTrackingId = "UA-48213579-2";

template <size_t N>
std::string Descrambled(const char (&stored)[N], uint8_t seed) {
  // N - 1 leaves out the literal's terminating NUL; the length-taking constructor keeps any
  // embedded zero bytes.
  return DescrambleString(std::string(stored, N - 1), seed);
}

// Lock order: lock may be held while taking wishMutex, and timerControl may be held while taking
// wishMutex, but lock and timerControl are never held together. KeepAlive, run by the timer, takes
// lock, while starting and stopping the timer happen under timerControl.
struct State {
  NamedLock lock{"Analytics", false, false};
  // Guarded by lock.
  HitParameters common;
  bool enabled = false;
  // Step id of the last hit sent, loaded from the registry at set-up; it decides which hits with
  // prerequisites are due.
  uint32_t lastStep = 0;

  // The latest wish for the timer: recorded under lock, applied without it.
  std::mutex wishMutex;  // taken last, never held while taking another lock
  // Incremented on every wish; comparing it with appliedNumber tells whether a newer wish still
  // has to be applied.
  uint64_t wishNumber = 0;
  bool wishRunning = false;

  // Serialises applying wishes; never taken while lock is held.
  std::mutex timerControl;
  uint64_t appliedNumber = 0;  // guarded by timerControl
  // What the timer was last set to, which can lag the latest wish until that wish is applied.
  bool running = false;        // guarded by timerControl
  // Last member, so destroyed first: its thread ends while the lock still exists.
  PeriodicTimer timer;
};

State& GetState() {
  static State state;
  return state;
}

// Zero means the default request timeout.
std::atomic<uint32_t> g_timeoutForTesting{0};

HttpRequestDesc PostDesc() {
  HttpRequestDesc desc;
  const uint32_t forTesting = g_timeoutForTesting.load();
  desc.timeoutMs = forTesting != 0 ? forTesting : kRequestTimeoutMs;
  return desc;
}

// With the analytics lock held.
void WishTimer(State& state, bool running) {
  std::lock_guard<std::mutex> guard(state.wishMutex);
  ++state.wishNumber;
  state.wishRunning = running;
}

void KeepAlive();

// Without the analytics lock: brings the timer to the latest wish.
void ApplyTimerWish(State& state) {
  std::lock_guard<std::mutex> control(state.timerControl);
  uint64_t number = 0;
  bool running = false;
  {
    std::lock_guard<std::mutex> guard(state.wishMutex);
    number = state.wishNumber;
    running = state.wishRunning;
  }
  // Under timerControl each apply reads the newest wish. With wishes 5 (start) and 6 (stop) both
  // pending, the first apply stops the timer, and the second finds 6 already applied and returns.
  if (number == state.appliedNumber) return;
  state.appliedNumber = number;
  if (running) {
    state.timer.Start(&KeepAlive, kKeepAliveInterval);
  } else {
    state.timer.Stop();
  }
  state.running = running;
}

void Post(const std::string& body) {
  std::string response;
  bool sent = false;
  // Any failed post becomes an exception, which makes SendHit skip recording the step.
  if (!HttpPostString(KelURI(GetCollectUrl(), true), body, response, PostDesc(), sent)) {
    throw Kel::Exception("");
  }
}

std::string UtcNowText() {
  FileTimeValue now;
  now.SetToNow();
  std::string text;
  CalendarTime(now).ToString(text, CalendarTime::kFormatIso8601);
  return text;
}

void KeepAlive() {
  State& state = GetState();
  // The post runs under the lock, so a keep-alive never overlaps a hit or a change to the shared
  // parameters.
  NamedLockGuard guard(state.lock);
  if (!state.enabled) return;
  // Failures are swallowed; the timer keeps firing, and the next keep-alive tries again.
  try {
    // A copy, so the event fields stay out of the common parameters.
    HitParameters parameters = state.common;
    parameters.SetEvent("keep-alive", "diagnostic", UtcNowText());
    Post(parameters.Serialize());
  } catch (const Kel::Exception&) {
  } catch (const std::exception&) {
  }
}

HitParameters GatherCommonParameters(const std::string& clientId, const std::string& userId,
                                     const std::string& ip) {
  const std::string site = GetSiteName();
  HitParameters parameters;
  parameters.SetTrackingId(GetTrackingId(site));
  parameters.SetClientId(clientId);
  parameters.SetUserId(userId);
  parameters.SetUserIp(ip);
  parameters.SetUserLanguage(MakeUserLanguage(Kel::Sys::GetUserDefaultLocaleCodes()));

  const OsInfo os;
  const OsVersionRecord& record = os.GetVersionRecord();
  // With version 10.0.19045 this gives "<product name> (NT 10.0.19045)", whose spaces then become
  // underscores.
  const std::string osText = os.GetWindowsProductName() + " (NT " + std::to_string(record.majorVersion) + "." +
                             std::to_string(record.minorVersion) + "." + std::to_string(record.buildNumber) + ")";
  parameters.SetCustomDimension(1, ReplaceAll(osText, " ", "_"));
  parameters.SetCustomDimension(2, std::to_string(os.GetArchitecture()));
  parameters.SetCustomDimension(3, GetBuiltInVersion());
  // An empty site name is reported as the production site.
  parameters.SetCustomDimension(6, site.empty() ? std::string(kProductionSiteName) : site);
  return parameters;
}

}  // namespace

std::string GetCollectUrl() {
  std::string url;
  GetOptionString(url, kOptionCollectUrl, Descrambled(kScrambledCollectUrl, kCollectUrlSeed));
  return url;
}

std::string GetIpLookupUrl() {
  std::string url;
  GetOptionString(url, kOptionIpUrl, Descrambled(kScrambledIpUrl, kIpUrlSeed));
  return url;
}

std::string GetTrackingId(const std::string& siteName) {
  // An empty or production site name gets the production id; every other site gets the test id.
  if (siteName.empty() || siteName == kProductionSiteName) {
    return Descrambled(kScrambledTrackingId, kTrackingIdSeed);
  }
  return kTestTrackingId;
}

std::string MakeUserLanguage(const Kel::Sys::LocaleCodes& codes) {
  // Empty codes become "unknown": language "en" with no country gives "en-unknown".
  const auto part = [](const std::string& code) { return code.empty() ? std::string("unknown") : code; };
  return part(codes.language) + "-" + part(codes.country);
}

void Initialize() {
  State& state = GetState();
  {
    NamedLockGuard guard(state.lock);
    // Disabled first, so hits are dropped during set-up and stay dropped if set-up fails or finds
    // no client id.
    state.enabled = false;
  }
  try {
    const std::string clientId = GetRegistryString(Settings::ClientID);
    if (clientId.empty()) return;

    std::string userId = GetRegistryString(Settings::UserID);
    if (userId.empty()) {
      // A random user id is made once and stored for later runs.
      userId = boost::uuids::to_string(boost::uuids::random_generator()());
      SetRegistryString(Settings::UserID, userId);
    }

    std::string ip;
    bool sent = false;
    // Network and registry work happen without the lock; only the results are published under it.
    if (!HttpGetString(KelURI(GetIpLookupUrl(), true), ip, sent, PostDesc(), kMaxAddressAnswerSize)) {
      throw Kel::Exception("");
    }
    // Lookup services end the address with a line break, which no address parser accepts.
    HitParameters common = GatherCommonParameters(clientId, userId, Trim(ip));
    const uint32_t lastStep = GetRegistryDword(Settings::HState);

    NamedLockGuard guard(state.lock);
    state.common = std::move(common);
    state.lastStep = lastStep;
    // Enabling last, in the same locked section, means no hit sees half-set state.
    state.enabled = true;
  } catch (const Kel::Exception&) {
  } catch (const std::exception&) {
  }
}

void SendHit(const HitBase& hit, bool dontPersist, int keepAliveMode) {
  State& state = GetState();
  {
    NamedLockGuard guard(state.lock);
    if (!state.enabled) return;
    const std::vector<uint32_t>& prerequisites = hit.GetPrerequisites();
    bool due = prerequisites.empty();
    // Due when there are no prerequisites or when the last step equals one of them. Prerequisites
    // {3, 4} with last step 4 send the hit; with last step 5 they do not.
    for (uint32_t step : prerequisites) due = due || step == state.lastStep;
    if (due) {
      try {
        HitParameters parameters = state.common;
        hit.AddParameters(parameters);
        Post(parameters.Serialize());
      } catch (const Kel::Exception&) {
        // A failed post returns before the step advances or any timer wish is recorded, so the hit
        // stays due.
        return;
      } catch (const std::exception&) {
        return;
      }
      if (!dontPersist) {
        try {
          SetRegistryDword(Settings::HState, hit.GetStepId());
        } catch (const Kel::Exception&) {
          // The hit went out; the in-memory step still keeps it from going twice in this run.
        }
      }
      state.lastStep = hit.GetStepId();
    }
    // The timer wish is recorded under the lock and applied only after the lock is released.
    if (keepAliveMode == kKeepAliveStart) {
      WishTimer(state, true);
    } else if (keepAliveMode == kKeepAliveStop) {
      WishTimer(state, false);
    } else {
      // Other modes leave the timer alone and skip applying.
      return;
    }
  }
  ApplyTimerWish(state);
}

void Shutdown() {
  State& state = GetState();
  {
    NamedLockGuard guard(state.lock);
    state.enabled = false;
    // Disabling and wishing the timer stopped happen in one locked section; the stop itself
    // happens outside the lock.
    WishTimer(state, false);
  }
  ApplyTimerWish(state);
}

bool IsEnabled() {
  State& state = GetState();
  NamedLockGuard guard(state.lock);
  return state.enabled;
}

uint32_t GetLastStep() {
  State& state = GetState();
  NamedLockGuard guard(state.lock);
  return state.lastStep;
}

bool IsKeepAliveRunning() {
  State& state = GetState();
  // Reports the applied state, which can still lag a wish not yet applied.
  std::lock_guard<std::mutex> control(state.timerControl);
  return state.running;
}

// Zero restores the default timeout.
void SetRequestTimeoutForTesting(uint32_t milliseconds) { g_timeoutForTesting.store(milliseconds); }

}  // namespace Kel::Analytics
