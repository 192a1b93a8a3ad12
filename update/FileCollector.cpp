#include "update/FileCollector.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "core/KelThread.h"
#include "update/ContentDownload.h"

namespace FileCollector {

namespace {

constexpr uint32_t kThreadKind = 5;

struct PendingRequest {
  std::set<uint16_t> packages;
  Callback callback;
};

struct State {
  std::mutex lock;  // guards requests and wake
  std::condition_variable wakeUp;
  std::deque<PendingRequest> requests;
  bool wake = false;  // the auto-reset wake event
  std::atomic<bool> running{false};

  std::mutex threadMutex;  // serialises Start and Stop
  std::unique_ptr<KelThread> thread;
};

// Never destroyed: the thread may still run while statics go.
State& S() {
  static State* state = new State;
  return *state;
}

}  // namespace

void Start() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.threadMutex);
  if (s.thread) return;
  s.running.store(true);
  s.thread = std::make_unique<KelThread>(&Run, "FileCollector", kThreadKind, true);
  s.thread->Resume();
}

void Stop() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.threadMutex);
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.running.store(false);
    s.wake = true;
  }
  s.wakeUp.notify_all();
  // The thread ends after the request it is serving; queued ones are dropped unanswered.
  s.thread.reset();
  std::lock_guard<std::mutex> lock(s.lock);
  s.requests.clear();
  s.wake = false;
}

bool IsRunning() { return S().running.load(); }

void Request(std::set<uint16_t> packages, Callback callback) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.requests.push_back({std::move(packages), std::move(callback)});
    s.wake = true;
  }
  s.wakeUp.notify_one();
}

void Run() {
  State& s = S();
  while (s.running.load()) {
    {
      std::unique_lock<std::mutex> lock(s.lock);
      s.wakeUp.wait(lock, [&] { return s.wake; });
      s.wake = false;
    }
    while (s.running.load()) {
      PendingRequest request;
      {
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.requests.empty()) break;
        request = std::move(s.requests.front());
        s.requests.pop_front();
      }
      bool ok = true;
      Kel::ContentDownload::UpdatedFileSet files;
      try {
        files = Kel::ContentDownload::GetPendingFiles(request.packages);
      } catch (...) {
        // A rebuild that failed (an archive that cannot be read or emptied)
        // is answered as an invalid query instead of ending the process.
        ok = false;
        files.clear();
      }
      if (request.callback) {
        try {
          request.callback(ok, files);
        } catch (...) {
        }
      }
    }
  }
}

}  // namespace FileCollector
