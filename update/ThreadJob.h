// ThreadJob.h: the handle of one piece of running background work: its abort
// flag, its progress record, the thread it runs on, and what happens when it
// finishes, fails or is aborted.
//
// Shared (std::shared_ptr) by the worker that starts it, the worker controller
// that hooks it and the thread that runs it. The work often starts before the
// controller has hooked the job, so every member may be called from any
// thread at any time:
//  - a finished callback added after SetFinished runs at once on the adding
//    thread, so none is missed or run twice by a race;
//  - Fail waits (at most 10 s) until the job is hooked, that is until an error
//    handler or a failure callback is installed or the job is aborted, so an
//    early failure still reaches the handler instead of ending the process.
// Callbacks and handlers run without the job's lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Event.h"
#include "core/KelThread.h"
#include "core/NamedLock.h"
#include "net/DownloadProgress.h"

namespace Kel {

class ThreadJob {
 public:
  static constexpr uint32_t kHookWaitMs = 10000;

  // Flags clear, a fresh progress record, no thread, no callbacks.
  ThreadJob();
  ThreadJob(const ThreadJob&) = delete;
  ThreadJob& operator=(const ThreadJob&) = delete;

  std::shared_ptr<DownloadProgress> GetProgress() const { return progress_; }

  // The thread the work runs on; Abort joins it.
  void SetThread(std::shared_ptr<KelThread> thread);

  // Polled by long loops, the download queue and body writers. Once set, never cleared.
  bool IsAborted() const { return aborted_.load() != 0; }
  bool IsFinished() const { return finished_.load() != 0; }
  bool HasFailed() const { return failed_.load() != 0; }

  void SetAbortHandler(std::function<void()> handler);
  // Asked by Fail whether a failure is handled (true) or ends the job.
  void SetErrorHandler(std::function<bool()> handler);
  // Appends; runs at once too when the job has already finished.
  void AddFinishedCallback(std::function<void()> callback);
  void AddFailureCallback(std::function<void()> callback);

  // Marks the job finished, then runs every finished callback in the order
  // they were added, on the calling thread.
  void SetFinished();

  // Sets the abort flag, runs the abort handler, then joins the job's thread
  // (at most 10 s, else a fatal stop). Called on the job's own thread it does
  // not join, which could only end in that fatal stop.
  void Abort();
  // Abort without the join: for a thread the job's own thread may be waiting
  // on (the download write thread), where joining could never end.
  void AbortWithoutJoin();

  // Only inside the handler of the exception that failed the job:
  //  - with neither an error handler nor a failure callback, rethrows it;
  //  - with an error handler and the job not aborted, returns true when the
  //    handler handles the failure;
  //  - otherwise marks the job failed, runs the failure callbacks in order
  //    and returns false.
  bool Fail();

  // Test-only: how long Fail waits for the hook, in milliseconds; 0 restores 10 s.
  static void SetHookWaitForTesting(uint32_t ms);

 private:
  void OpenHook() { hooked_.Set(); }

  std::atomic<uint8_t> aborted_{0};
  std::atomic<uint8_t> finished_{0};
  std::atomic<uint8_t> failed_{0};
  const std::shared_ptr<DownloadProgress> progress_;

  // The members below are guarded by lock_.
  mutable NamedLock lock_;
  std::shared_ptr<KelThread> thread_;
  std::vector<std::function<void()>> finishedCallbacks_;
  std::vector<std::function<void()>> failureCallbacks_;
  std::function<bool()> errorHandler_;
  std::function<void()> abortHandler_;

  Event hooked_{true};  // set once Fail may decide
};

}  // namespace Kel
