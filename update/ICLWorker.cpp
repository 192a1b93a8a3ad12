// ICLWorker.cpp: the base behaviour of a worker and the loop of its thread body.
#include "update/ICLWorker.h"

#include "core/Exception.h"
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

bool ICLWorker::HandleException() { throw; }

void ICLWorker::RunJobBody(const std::shared_ptr<ThreadJob>& job,
                           const std::function<void()>& body) {
  for (;;) {
    try {
      body();
      return;
    } catch (...) {
      try {
        if (!job->Fail()) return;
      } catch (Kel::Exception&) {
        // Unhandled on a thread of its own: end the worker, not the process.
        if (std::shared_ptr<ICLWorker> self = weak_from_this().lock()) {
          WorkerController::EndFailedWorker(self);
        }
        return;
      }
    }
  }
}

}  // namespace Kel
