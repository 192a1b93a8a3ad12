// MoveContentWorker.cpp: starting the content move.
#include "update/MoveContentWorker.h"

#include <utility>

#include "update/BackgroundStatus.h"
#include "update/WorkerServices.h"

namespace Kel {

MoveContentWorker::MoveContentWorker(std::string targetFolder)
    : ICLWorker(kName), targetFolder_(std::move(targetFolder)) {}

// The move is started before the job is handed back, so `job` stays empty when startContentMove
// throws.
void MoveContentWorker::Run(std::shared_ptr<ThreadJob>& job) {
  auto newJob = std::make_shared<ThreadJob>();
  GetWorkerServices().startContentMove(newJob, targetFolder_);
  job = newJob;
}

// Clears the shared background status once the move has completed.
void MoveContentWorker::OnFinished() { BackgroundStatus::Reset(); }

}  // namespace Kel
