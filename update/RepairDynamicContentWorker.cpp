// RepairDynamicContentWorker.cpp: the repair of one package and its follow-up.
#include "update/RepairDynamicContentWorker.h"

#include <utility>

#include "platform/MessageBox.h"
#include "update/BackgroundStatus.h"
#include "update/DownloadDynamicContentWorker.h"
#include "update/HandledPackageRecord.h"
#include "update/WorkerServices.h"

namespace Kel {

RepairDynamicContentWorker::RepairDynamicContentWorker(std::string archivePath)
    : ICLWorker(kName), archivePath_(std::move(archivePath)) {}

void RepairDynamicContentWorker::Run(std::shared_ptr<ThreadJob>& job) {
  auto newJob = std::make_shared<ThreadJob>();
  // The lambda captures a copy of the path, not the worker, so the thread holds no reference to
  // this worker.
  StartJobThread(newJob, kThreadName, [path = archivePath_](const std::shared_ptr<ThreadJob>& j) {
    GetWorkerServices().repairArchive(j, path);
  });
  // Status and progress are set only after the thread has started; when StartJobThread throws,
  // neither is touched and `job` stays empty.
  BackgroundStatus::SetStatusText(GetName());
  BackgroundStatus::SetProgress(newJob->GetProgress());
  job = newJob;
}

bool RepairDynamicContentWorker::ConfirmAbort() {
  // Any answer other than Yes keeps the repair running.
  return Kel::Sys::ShowMessageBox(kAbortQuestion, "", kAbortQuestionType) ==
         Kel::Sys::kMessageBoxIdYes;
}

void RepairDynamicContentWorker::OnFinished() {
  BackgroundStatus::Reset();
  HandledPackageRecord::Clear();
  // Queued after the record is cleared. The result is ignored, so when a pending worker of higher
  // priority keeps its place, this download is dropped without notice.
  QueueFollowUp(std::make_shared<DownloadDynamicContentWorker>(0, false));
}

}  // namespace Kel
