// ICLWorker.cpp: the base behaviour of a worker and the loop of its thread body.
#include "update/ICLWorker.h"

#include "core/Exception.h"
#include "core/KelThread.h"
#include "update/WorkerController.h"

namespace Kel {

std::shared_ptr<ThreadJob> ICLWorker::GetJob() const {
  std::lock_guard<std::mutex> guard(jobLock_);
  return job_;
}

void ICLWorker::SetJob(std::shared_ptr<ThreadJob> job) {
  std::lock_guard<std::mutex> guard(jobLock_);
  job_ = std::move(job);
}

// Rethrows the exception being handled, so it may be called only inside a catch block.
bool ICLWorker::HandleException() { throw; }

void ICLWorker::RunJobBody(const std::shared_ptr<ThreadJob>& job,
                           const std::function<void()>& body) {
  // If the worker is not owned by a shared_ptr, weak_from_this is empty, so a failure that ends
  // the loop cannot end the worker.
  RunBodyLoop(weak_from_this(), job, body);
}

void ICLWorker::RunBodyLoop(const std::weak_ptr<ICLWorker>& worker,
                            const std::shared_ptr<ThreadJob>& job,
                            const std::function<void()>& body) {
  // Runs the body again each time job->Fail() returns true after an exception. It stops when the
  // body completes or when Fail returns false. If Fail throws Kel::Exception, the worker is ended
  // only if it still exists.
  for (;;) {
    try {
      body();
      return;
    } catch (...) {
      try {
        if (!job->Fail()) return;
      } catch (Kel::Exception&) {
        // Unhandled on a thread of its own: end the worker, not the process.
        if (std::shared_ptr<ICLWorker> self = worker.lock()) {
          WorkerController::EndFailedWorker(self);
        }
        return;
      }
    }
  }
}

bool ICLWorker::QueueFollowUp(std::shared_ptr<ICLWorker> next) {
  try {
    WorkerController::SetPending(std::move(next));
    return true;
  } catch (Kel::Exception&) {
    // A Kel::Exception from SetPending is reported as false, leaving the follow-up unqueued.
    return false;
  }
}

void ICLWorker::StartJobThread(const std::shared_ptr<ThreadJob>& job,
                               const std::string& threadName,
                               std::function<void(const std::shared_ptr<ThreadJob>&)> body) {
  constexpr uint32_t kWorkerThreadKind = 5;
  // With weak captures the thread body keeps neither the job nor the worker alive; if the job is
  // gone when the thread starts, the body returns at once.
  std::weak_ptr<ThreadJob> weakJob = job;
  std::weak_ptr<ICLWorker> weakSelf = weak_from_this();
  auto thread = std::make_shared<KelThread>(
      [weakJob, weakSelf, body = std::move(body)] {
        std::shared_ptr<ThreadJob> strongJob = weakJob.lock();
        if (!strongJob) return;
        RunBodyLoop(weakSelf, strongJob, [&] { body(strongJob); });
      },
      threadName, kWorkerThreadKind, true);
  // The job gets its thread before Resume lets the body run.
  job->SetThread(thread);
  thread->Resume();
}

}  // namespace Kel
