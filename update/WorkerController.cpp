// WorkerController.cpp: the current and pending worker, the priority rule,
// the failure texts and the process-wide dispatchers.
#include "update/WorkerController.h"

#include <mutex>
#include <string>
#include <utility>

#include "config/LangString.h"
#include "config/OptionKeys.h"
#include "config/OptionStore.h"
#include "core/Exception.h"
#include "core/FatalStop.h"
#include "core/KelThreadPool.h"
#include "core/ManualDispatcher.h"

namespace WorkerController {
namespace {

using Kel::ICLWorker;
using WorkerPtr = std::shared_ptr<ICLWorker>;

constexpr uint32_t kPoolThreadKind = 5;
constexpr uint32_t kUiDispatcherMaxPending = 512;
constexpr uint32_t kStringNetworkProblem = 1122;
constexpr uint32_t kStringCannotAccessFile = 152;

struct State {
  std::mutex lock;
  WorkerPtr current;   // guarded by lock
  WorkerPtr pending;   // guarded by lock
  WorkerPtr aborting;  // guarded by lock: the worker AbortCurrent is joining
  WorkerCallback started;
  WorkerCallback finished;
  FailedCallback failed;
  AskRetryCallback askRetry;
  // Created and destroyed on the UI thread only.
  std::unique_ptr<KelThreadPool> pool;
  std::shared_ptr<Kel::ManualDispatcher> uiDispatcher;
};

State& S() {
  static State* state = new State;  // lives until the process ends
  return *state;
}

WorkerPtr LoadCurrent() {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().current;
}

// Clears the current worker if it is still `worker`; true when it was.
bool ClearCurrentIf(const WorkerPtr& worker) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!worker || S().current != worker) return false;
  S().current.reset();
  return true;
}

// The priority rule: a pending worker that does not outrank `priority` is
// dropped. Returned, so that it is let go outside the lock.
WorkerPtr DropOutrankedPendingLocked(int32_t priority) {
  WorkerPtr& pending = S().pending;
  if (pending && pending->GetPriority() <= priority) return std::move(pending);
  return nullptr;
}

template <typename Callback>
Callback LoadCallback(Callback State::*member) {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().*member;
}

// Fills "%s" in a string resource; the path is never read as a format.
std::string FillPlaceholder(std::string text, const std::string& value) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// Clears current on the way out unless the worker was hooked to its job.
class StartGuard {
 public:
  explicit StartGuard(WorkerPtr worker) : worker_(std::move(worker)) {}
  ~StartGuard() {
    if (armed_) ClearCurrentIf(worker_);
  }
  void Disarm() { armed_ = false; }

 private:
  WorkerPtr worker_;
  bool armed_ = true;
};

}  // namespace

void Init() {
  State& s = S();
  s.pool = std::make_unique<KelThreadPool>("", 1, kPoolThreadKind);
  s.uiDispatcher = Kel::ManualDispatcher::Create(
      "", kUiDispatcherMaxPending, GetOptionBool(kOptionCatchDispatcherExceptions, true));
  // A PostAndWait from the UI thread must run inline: queued, it would wait
  // for the one thread that pumps the queue.
  s.uiDispatcher->AttachToCurrentThread();
}

void Shutdown() {
  State& s = S();
  s.uiDispatcher.reset();
  s.pool.reset();
}

Kel::IDispatcher* GetThreadPool() { return S().pool.get(); }

std::shared_ptr<Kel::IManualDispatcher> GetUiDispatcher() { return S().uiDispatcher; }

void PumpDispatcher() {
  if (S().uiDispatcher) S().uiDispatcher->Dispatch();
}

void SetStartedCallback(WorkerCallback callback) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().started = std::move(callback);
}

void SetFinishedCallback(WorkerCallback callback) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().finished = std::move(callback);
}

void SetFailedCallback(FailedCallback callback) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().failed = std::move(callback);
}

void SetAskRetryCallback(AskRetryCallback callback) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().askRetry = std::move(callback);
}

void Post(std::shared_ptr<ICLWorker> worker) {
  if (!worker) return;
  const int32_t priority = worker->GetPriority();
  WorkerPtr dropped;
  WorkerPtr current;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    dropped = DropOutrankedPendingLocked(priority);
    current = S().current;
  }
  if (!current) {
    Start(std::move(worker));
  } else if (current->GetPriority() <= priority) {
    if (!AbortCurrent()) throw Kel::Exception("");
    Start(std::move(worker));
  } else {
    SetPending(std::move(worker));
  }
}

void SetPending(std::shared_ptr<ICLWorker> worker) {
  if (!worker) return;
  const int32_t priority = worker->GetPriority();
  WorkerPtr dropped;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    dropped = DropOutrankedPendingLocked(priority);
    if (S().pending) throw Kel::Exception("");
    S().pending = std::move(worker);
  }
}

void ClearPending() {
  WorkerPtr dropped;
  std::lock_guard<std::mutex> guard(S().lock);
  dropped = std::move(S().pending);
}

void Start(std::shared_ptr<ICLWorker> worker) {
  if (!worker) return;
  {
    std::unique_lock<std::mutex> guard(S().lock);
    if (S().current) {
      const std::string text = S().current->GetName() + " " + worker->GetName();
      guard.unlock();
      KEL_FATAL_STOP(text);
    }
    S().current = worker;
  }
  StartGuard guard(worker);
  for (;;) {
    std::shared_ptr<Kel::ThreadJob> job;
    try {
      worker->Run(job);
    } catch (Kel::Exception&) {
      if (OnWorkerFailed(worker)) continue;
      return;
    }
    if (!job) {
      guard.Disarm();
      OnWorkerFinished(worker);
      return;
    }
    if (WorkerCallback started = LoadCallback(&State::started)) started(worker);
    // Weak: the worker holds its job, and the job must not keep the worker.
    std::weak_ptr<ICLWorker> weak = worker;
    job->AddFinishedCallback([weak] {
      if (WorkerPtr w = weak.lock()) OnWorkerFinished(w);
    });
    job->SetErrorHandler([weak] {
      WorkerPtr w = weak.lock();
      return w ? OnWorkerFailed(w) : false;
    });
    worker->SetJob(std::move(job));
    guard.Disarm();
    return;
  }
}

bool StartPending() {
  WorkerPtr next;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (!S().pending || S().current) return false;
    next = std::move(S().pending);
  }
  Start(std::move(next));
  return true;
}

bool AbortCurrent() {
  WorkerPtr current = LoadCurrent();
  if (!current) return true;
  if (!current->ConfirmAbort()) return false;
  std::shared_ptr<Kel::ThreadJob> job = current->GetJob();
  if (job) {
    {
      std::lock_guard<std::mutex> guard(S().lock);
      S().aborting = current;
    }
    job->Abort();
    std::lock_guard<std::mutex> guard(S().lock);
    S().aborting.reset();
  }
  // A current worker without a job (its start failed half-way) is let go
  // too, or nothing could ever replace it.
  ClearCurrentIf(current);
  return true;
}

bool AbortCurrentAndStartPending() {
  AbortCurrent();
  return StartPending();
}

bool HasCurrentWorker() { return LoadCurrent() != nullptr; }

std::shared_ptr<ICLWorker> GetCurrentWorker() { return LoadCurrent(); }

uint32_t GetCurrentWorkerType() {
  WorkerPtr current = LoadCurrent();
  return current ? current->GetType() : 0;
}

void OnWorkerFinished(const std::shared_ptr<ICLWorker>& worker) {
  if (!ClearCurrentIf(worker)) return;
  worker->OnFinished();
  if (WorkerCallback finished = LoadCallback(&State::finished)) finished(worker);
}

bool OnWorkerFailed(const std::shared_ptr<ICLWorker>& worker) {
  AskRetryCallback askRetry;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (!worker || S().current != worker) return false;
    // The UI thread is joining this worker and cannot answer a question.
    if (S().aborting == worker) return false;
    askRetry = S().askRetry;
  }
  bool retry = false;
  if (askRetry) {
    std::string text;
    try {
      retry = worker->HandleException();
    } catch (Kel::NetworkException& e) {
      text = "Failed downloading " + e.GetAddress() + "\n\n" + e.GetErrorText() + ".\n\n" +
             LoadLangString(kStringNetworkProblem);
    } catch (Kel::FileException& e) {
      text = FillPlaceholder(LoadLangString(kStringCannotAccessFile), e.GetPath()) + "\n\n" +
             e.GetErrorText();
    }
    if (!text.empty()) {
      bool abortStarted;
      {
        std::lock_guard<std::mutex> guard(S().lock);
        abortStarted = S().aborting == worker;
      }
      retry = !abortStarted && askRetry(text.c_str());
    }
  }
  if (retry) return true;
  EndFailedWorker(worker);
  return false;
}

void EndFailedWorker(const std::shared_ptr<ICLWorker>& worker) {
  {
    std::lock_guard<std::mutex> guard(S().lock);
    // An aborted worker's failure ends nothing more: AbortCurrent lets it go.
    if (!worker || S().current != worker || S().aborting == worker) return;
  }
  const bool closeLoader = worker->CloseLoaderOnError();
  if (!ClearCurrentIf(worker)) return;
  if (FailedCallback failed = LoadCallback(&State::failed)) failed(closeLoader);
}

void ResetForTesting() {
  State& s = S();
  WorkerPtr current;
  WorkerPtr pending;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    current = std::move(s.current);
    pending = std::move(s.pending);
    s.aborting.reset();
    s.started = nullptr;
    s.finished = nullptr;
    s.failed = nullptr;
    s.askRetry = nullptr;
  }
  Shutdown();
}

}  // namespace WorkerController
