// ICLWorker.h: a piece of long-running work done on the user's behalf. A
// worker starts its work on a thread of its own and hands back the ThreadJob
// that tracks it; the worker controller runs one worker at a time.
//
// Threads: Run and ConfirmAbort run on the UI thread; OnFinished on the thread
// that finishes the job; HandleException on the thread that fails it.
// GetPriority and GetType answer constants and must not call the controller.
//
// Workers are always owned through std::make_shared of their concrete type;
// the base destructor is protected, so nothing deletes one through the base.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/KelURI.h"
#include "update/ThreadJob.h"

namespace Kel {

class ICLWorker : public std::enable_shared_from_this<ICLWorker> {
 public:
  explicit ICLWorker(std::string name) : name_(std::move(name)) {}
  ICLWorker(const ICLWorker&) = delete;
  ICLWorker& operator=(const ICLWorker&) = delete;

  // The display name ("Verifying local data" and so on).
  const std::string& GetName() const { return name_; }
  // The job the controller stored once Run had started it; empty before.
  std::shared_ptr<ThreadJob> GetJob() const;
  void SetJob(std::shared_ptr<ThreadJob> job);

  // Starts the work and fills `job`, or leaves it empty when the work is
  // already done. A Kel::Exception goes to the controller's failure handling.
  virtual void Run(std::shared_ptr<ThreadJob>& job) = 0;
  // May the running worker be aborted now.
  virtual bool ConfirmAbort() { return true; }
  // Follow-up work after completion; may queue further workers.
  virtual void OnFinished() {}
  // The page the main dialog shows while the worker runs; empty: the start page.
  virtual KelURI GetPageUrl() { return KelURI(); }
  // The launcher closes when the worker fails unhandled.
  virtual bool CloseLoaderOnError() { return true; }
  // The launcher closes when the worker finishes.
  virtual bool CloseLoaderWhenDone() { return true; }
  virtual bool AllowToolsWhileRunning() { return false; }
  virtual bool AllowLaunchWhileRunning() { return false; }
  // Called only inside the handler of a failure: true when handled. The base
  // rethrows the exception being handled.
  virtual bool HandleException();
  virtual int32_t GetPriority() { return 0; }
  // The worker type; 0 means "no worker" where a type is asked for.
  virtual uint32_t GetType() = 0;

 protected:
  ~ICLWorker() = default;

  // The body of the worker's thread, run until it returns or a failure is not
  // retried. A failure goes to the job (ThreadJob::Fail): when the user asks
  // for a retry, the body runs again. A Kel::Exception that the failure
  // handling lets through ends the worker as an unhandled failure instead of
  // the process; any other exception still ends the process.
  void RunJobBody(const std::shared_ptr<ThreadJob>& job, const std::function<void()>& body);

  // Starts `body` on a new thread named `threadName` (kind 5, joined when its
  // last owner lets it go from another thread), run through RunJobBody, and
  // hands the thread to `job` so that aborting the job joins it. The thread
  // holds neither the job nor the worker between runs of the body, so a job
  // dropped by everyone else ends instead of keeping itself alive. Throws
  // Kel::SystemException when the thread cannot be made.
  // Makes `next` the pending worker, to be started by the main dialog. When
  // a pending worker of higher priority keeps its place, `next` is dropped
  // (false): a follow-up runs on a job's thread, where the controller's
  // refusal must not end the process.
  static bool QueueFollowUp(std::shared_ptr<ICLWorker> next);

  void StartJobThread(const std::shared_ptr<ThreadJob>& job, const std::string& threadName,
                      std::function<void(const std::shared_ptr<ThreadJob>&)> body);

 private:
  static void RunBodyLoop(const std::weak_ptr<ICLWorker>& worker,
                          const std::shared_ptr<ThreadJob>& job, const std::function<void()>& body);

  const std::string name_;
  mutable std::mutex jobLock_;
  std::shared_ptr<ThreadJob> job_;  // guarded by jobLock_
};

}  // namespace Kel
