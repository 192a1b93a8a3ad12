// ValidatePaksWorker.cpp: the package check and its follow-up.
#include "update/ValidatePaksWorker.h"

#include <optional>
#include <string>
#include <vector>

#include "config/AppFolders.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "packages/Zip.h"
#include "packages/ZipManager.h"
#include "platform/MessageBox.h"
#include "update/ContentDownload.h"
#include "update/BackgroundStatus.h"
#include "update/HandledPackageRecord.h"
#include "update/UpdateWorker.h"
#include "update/WorkerServices.h"

namespace Kel {
namespace {

void DeletePackage(const std::string& path) {
  try {
    RemoveFileOrThrow(path);
  } catch (FileException& e) {
    Kel::Sys::ShowMessageBox("Unable to delete file " + path + ". " + e.GetErrorText(), "",
                             ValidatePaksWorker::kWarningBoxType);
  }
}

}  // namespace

ValidatePaksWorker::ValidatePaksWorker() : ICLWorker(kName) {}

void ValidatePaksWorker::Run(std::shared_ptr<ThreadJob>& job) {
  auto newJob = std::make_shared<ThreadJob>();
  StartJobThread(newJob, kName, VerifyPackages);
  BackgroundStatus::SetStatusText(GetName());
  BackgroundStatus::SetProgress(newJob->GetProgress());
  job = newJob;
}

void ValidatePaksWorker::VerifyPackages(const std::shared_ptr<ThreadJob>& job) {
  if (ZipManager::GetDirectory().empty()) {
    ZipManager::SetDirectory(AppFolders::GetProgramDataFolder());
  }
  // The check drops entries that no descriptor names: with a descriptor file
  // that could not be read it would drop what that file describes.
  ContentDownload::RequireWholeDescriptors();
  std::vector<std::string> packages;
  AppFolders::ListPakFiles(packages);
  std::vector<uint64_t> sizes;
  sizes.reserve(packages.size());
  const std::shared_ptr<DownloadProgress> progress = job->GetProgress();
  uint64_t total = 0;
  for (const std::string& path : packages) {
    uint64_t size = 0;
    TryQueryFileSize(path, size);
    sizes.push_back(size);
    total += size;
  }
  // A retry after a failed check starts the bar afresh.
  progress->SetDone(0);
  progress->SetTotal(total);
  const WorkerServices& services = GetWorkerServices();
  std::optional<Zip::CommitException> unsaved;
  for (size_t i = 0; i < packages.size() && !job->IsAborted(); ++i) {
    try {
      services.verifyPackage(packages[i]);
    } catch (const Zip::CommitException& e) {
      // Not damaged: the check's changes did not fit on the disk. Deleting
      // the package would lose what it holds; the player is told once the
      // other packages are checked.
      if (!unsaved) unsaved.emplace(e);
    } catch (...) {
      DeletePackage(packages[i]);
    }
    progress->Add(sizes[i]);
  }
  // The check failed: the question of the failed worker names the package
  // and the system's reason, and a retry checks everything again.
  if (unsaved && !job->IsAborted()) throw *unsaved;
  job->SetFinished();
}

void ValidatePaksWorker::OnFinished() {
  BackgroundStatus::Reset();
  GetWorkerServices().invalidateIndex();
  HandledPackageRecord::Clear();
  QueueFollowUp(std::make_shared<UpdateWorker>());
}

}  // namespace Kel
