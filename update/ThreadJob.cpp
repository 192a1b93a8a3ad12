// ThreadJob.cpp: flags, callbacks copied out of the lock, the hook gate of Fail.
#include "update/ThreadJob.h"

#include <utility>

#include "core/KelDuration.h"

namespace Kel {
namespace {

// Process-wide and atomic, so tests can change it while jobs on other threads read it in Fail.
std::atomic<uint32_t> g_hookWaitMs{ThreadJob::kHookWaitMs};

}  // namespace

ThreadJob::ThreadJob() : progress_(std::make_shared<DownloadProgress>()) {}

void ThreadJob::SetThread(std::shared_ptr<KelThread> thread) {
  NamedLockGuard guard(lock_);
  thread_ = std::move(thread);
}

void ThreadJob::SetAbortHandler(std::function<void()> handler) {
  NamedLockGuard guard(lock_);
  abortHandler_ = std::move(handler);
}

void ThreadJob::SetErrorHandler(std::function<bool()> handler) {
  {
    NamedLockGuard guard(lock_);
    errorHandler_ = std::move(handler);
  }
  // The hook opens only after the handler is stored, so a Fail that wakes on it finds the handler.
  OpenHook();
}

void ThreadJob::AddFinishedCallback(std::function<void()> callback) {
  {
    NamedLockGuard guard(lock_);
    // Decided under the lock: SetFinished either copies this callback or has
    // already set the flag, never neither.
    if (finished_.load() == 0) {
      finishedCallbacks_.push_back(std::move(callback));
      return;
    }
  }
  // Runs outside the lock because the job has already finished, so a callback that calls back into
  // this job cannot deadlock on lock_.
  if (callback) callback();
}

void ThreadJob::AddFailureCallback(std::function<void()> callback) {
  {
    NamedLockGuard guard(lock_);
    failureCallbacks_.push_back(std::move(callback));
  }
  // As with the error handler, the hook opens only once the callback is stored.
  OpenHook();
}

void ThreadJob::SetFinished() {
  std::vector<std::function<void()>> callbacks;
  {
    NamedLockGuard guard(lock_);
    finished_.store(1);
    // The callbacks are copied rather than moved, so they stay stored, and they run outside the
    // lock so they may call back into this job.
    callbacks = finishedCallbacks_;
  }
  for (const auto& callback : callbacks) {
    if (callback) callback();
  }
}

void ThreadJob::AbortWithoutJoin() {
  // The flag is set before the hook opens, so a Fail woken by this sees the abort and skips the
  // error handler.
  aborted_.store(1);
  OpenHook();
  std::function<void()> handler;
  {
    NamedLockGuard guard(lock_);
    handler = abortHandler_;
  }
  if (handler) handler();
}

void ThreadJob::Abort() {
  aborted_.store(1);
  OpenHook();  // an aborted job's failure needs no handler to decide
  std::function<void()> handler;
  std::shared_ptr<KelThread> thread;
  {
    NamedLockGuard guard(lock_);
    handler = abortHandler_;
    thread = thread_;
  }
  if (handler) handler();
  // Joining the current thread is skipped, and a job with no thread set joins nothing.
  if (thread && thread.get() != KelThread::GetCurrent()) thread->Join();
}

bool ThreadJob::Fail() {
  // Waits at most g_hookWaitMs. After a timeout it goes on unhooked, and with no handler or
  // callbacks it rethrows below.
  hooked_.TimedWait(KelDuration(g_hookWaitMs.load(), KelTimePrecision::Millisecond));
  std::function<bool()> handler;
  std::vector<std::function<void()>> callbacks;
  {
    NamedLockGuard guard(lock_);
    handler = errorHandler_;
    callbacks = failureCallbacks_;
  }
  // A bare throw rethrows the exception being handled, which is why Fail may only be called inside
  // that handler.
  if (!handler && callbacks.empty()) throw;
  // An aborted job never consults the handler and goes straight to failed.
  if (handler && aborted_.load() == 0 && handler()) return true;
  failed_.store(1);
  for (const auto& callback : callbacks) {
    if (callback) callback();
  }
  return false;
}

void ThreadJob::SetHookWaitForTesting(uint32_t ms) {
  // 0 restores the default of 10000 ms rather than meaning no wait.
  g_hookWaitMs.store(ms == 0 ? kHookWaitMs : ms);
}

}  // namespace Kel
