// CleanupDynamicContentWorker.cpp: starting the compaction.
#include "update/CleanupDynamicContentWorker.h"

#include "packages/Zip.h"
#include "update/BackgroundStatus.h"
#include "update/RepairDynamicContentWorker.h"
#include "update/WorkerServices.h"

namespace Kel {

// Starts compaction on a job thread of its own, shows its name and that job's progress in the
// background status, resets that status when finished, and turns a corrupt-package exception into
// a queued repair of that package.
CleanupDynamicContentWorker::CleanupDynamicContentWorker() : ICLWorker(kName) {}

void CleanupDynamicContentWorker::Run(std::shared_ptr<ThreadJob>& job) {
  auto newJob = std::make_shared<ThreadJob>();
  StartJobThread(newJob, kThreadName,
                 [](const std::shared_ptr<ThreadJob>& j) { GetWorkerServices().cleanupPaks(j); });
  BackgroundStatus::SetStatusText(GetName());
  BackgroundStatus::SetProgress(newJob->GetProgress());
  job = newJob;
}

void CleanupDynamicContentWorker::OnFinished() { BackgroundStatus::Reset(); }

bool CleanupDynamicContentWorker::HandleException() {
  try {
    // Rethrows the exception now being handled so its type can be matched; any other type leaves
    // this method unchanged.
    throw;
  } catch (Zip::CorruptException& e) {
    QueueFollowUp(std::make_shared<RepairDynamicContentWorker>(e.GetPath()));
    return false;
  }
}

}  // namespace Kel
