// BackgroundStatus.cpp: the locked record, and changed callbacks called outside
// the lock but never after they were replaced.
#include "update/BackgroundStatus.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "config/LangString.h"
#include "core/KelDuration.h"
#include "core/NamedLock.h"

namespace BackgroundStatus {
namespace {

constexpr uint32_t kTimeRemainingStringId = 1196;

struct Record {
  NamedLock lock{"BackgroundStatus", false, false};
  // Guarded by lock.
  std::shared_ptr<Kel::DownloadProgress> progress;
  std::string statusText;
  bool active = false;
  bool indeterminate = false;
  bool failed = false;
  bool showDetails = true;
  std::function<void()> changed;
  uint64_t generation = 0;  // of `changed`

  // Calls of a changed callback still running, by its generation.
  std::mutex callsMutex;
  std::condition_variable callsDone;
  std::map<uint64_t, int> runningCalls;
};

// Built on first use and never destroyed: threads may report after static
// destruction has begun.
Record& TheRecord() {
  static Record* record = new Record;
  return *record;
}

// Changed callbacks the calling thread is inside right now.
thread_local int t_callsOnThisThread = 0;

// Runs the callback that was current when the record changed, after the
// record's lock is gone.
class Notifier {
 public:
  // Takes a copy of the callback; the caller holds the record's lock.
  explicit Notifier(Record& record) : record_(record), callback_(record.changed) {
    generation_ = record.generation;
    if (!callback_) return;
    std::lock_guard<std::mutex> calls(record_.callsMutex);
    ++record_.runningCalls[generation_];
  }

  void Run() {
    if (!callback_) return;
    ++t_callsOnThisThread;
    struct Done {
      Notifier& self;
      ~Done() {
        --t_callsOnThisThread;
        std::lock_guard<std::mutex> calls(self.record_.callsMutex);
        if (--self.record_.runningCalls[self.generation_] == 0) {
          self.record_.runningCalls.erase(self.generation_);
        }
        self.record_.callsDone.notify_all();
      }
    } done{*this};
    callback_();
  }

 private:
  Record& record_;
  std::function<void()> callback_;
  uint64_t generation_ = 0;
};

// Runs `update` on the record under its lock, then notifies.
template <typename Update>
void ChangeAndNotify(Update update) {
  Record& r = TheRecord();
  std::optional<Notifier> notifier;
  {
    NamedLockGuard guard(r.lock);
    update(r);
    notifier.emplace(r);
  }
  notifier->Run();
}

// Runs `body` on the record under its lock; no notification.
template <typename Body>
auto WithLock(Body body) {
  Record& r = TheRecord();
  NamedLockGuard guard(r.lock);
  return body(r);
}

}  // namespace

std::shared_ptr<Kel::DownloadProgress> GetProgress() {
  return WithLock([](Record& r) { return r.progress; });
}

std::string GetStatusText() {
  return WithLock([](Record& r) { return r.statusText; });
}

std::string GetTimeRemainingText() {
  // The progress object has its own lock; it is asked outside the record's.
  const std::shared_ptr<Kel::DownloadProgress> progress = GetProgress();
  const KelDuration remaining = progress ? progress->GetRemainingTime() : KelDuration();
  return LoadLangString(kTimeRemainingStringId) + " " + remaining.ToString(DurationFormat::Clock);
}

bool IsActive() {
  return WithLock([](Record& r) { return r.active; });
}

bool IsIndeterminate() {
  return WithLock([](Record& r) { return r.indeterminate; });
}

bool HasFailed() {
  return WithLock([](Record& r) { return r.failed; });
}

bool GetShowDetails() {
  return WithLock([](Record& r) { return r.showDetails; });
}

void SetStatusText(const std::string& text) {
  WithLock([&text](Record& r) {
    if (&text != &r.statusText) r.statusText = text;
    return 0;
  });
}

void SetShowDetails(bool show) {
  WithLock([show](Record& r) { return r.showDetails = show; });
}

void SetFailed() {
  WithLock([](Record& r) { return r.failed = true; });
}

void SetChangedCallback(std::function<void()> callback) {
  Record& r = TheRecord();
  uint64_t replaced;
  {
    NamedLockGuard guard(r.lock);
    r.changed = std::move(callback);
    replaced = r.generation++;
  }
  // Wait for calls of earlier callbacks on other threads; those on this
  // thread are below us on the stack and cannot end first.
  std::unique_lock<std::mutex> calls(r.callsMutex);
  r.callsDone.wait(calls, [&r, replaced] {
    int running = 0;
    for (const auto& [generation, count] : r.runningCalls) {
      if (generation <= replaced) running += count;
    }
    return running <= t_callsOnThisThread;
  });
}

void SetProgress(std::shared_ptr<Kel::DownloadProgress> progress) {
  ChangeAndNotify([&progress](Record& r) {
    r.progress = std::move(progress);
    r.active = true;
  });
}

void StartProgress(uint64_t total) {
  auto progress = std::make_shared<Kel::DownloadProgress>();
  progress->SetTotal(total);
  SetProgress(std::move(progress));
}

void BeginIndeterminate() {
  ChangeAndNotify([](Record& r) {
    r.showDetails = false;
    r.indeterminate = true;
    r.active = true;
  });
}

void Reset() {
  ChangeAndNotify([](Record& r) {
    r.active = false;
    r.showDetails = true;
    r.indeterminate = false;
    r.failed = false;
  });
}

void ResetForTesting() {
  SetChangedCallback({});
  WithLock([](Record& r) {
    r.progress.reset();
    r.statusText.clear();
    r.active = false;
    r.indeterminate = false;
    r.failed = false;
    r.showDetails = true;
    return 0;
  });
}

}  // namespace BackgroundStatus
