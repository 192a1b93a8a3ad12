// ValidatePaksWorker.cpp: the package check and its follow-up.
#include "update/ValidatePaksWorker.h"

#include <string>
#include <vector>

#include "config/AppFolders.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "packages/ZipManager.h"
#include "platform/MessageBox.h"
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
  std::vector<std::string> packages;
  AppFolders::ListPakFiles(packages);
  std::vector<uint64_t> sizes;
  sizes.reserve(packages.size());
  const std::shared_ptr<DownloadProgress> progress = job->GetProgress();
  for (const std::string& path : packages) {
    uint64_t size = 0;
    TryQueryFileSize(path, size);
    sizes.push_back(size);
    progress->AddTotal(size);
  }
  const WorkerServices& services = GetWorkerServices();
  for (size_t i = 0; i < packages.size() && !job->IsAborted(); ++i) {
    try {
      services.verifyPackage(packages[i]);
    } catch (...) {
      DeletePackage(packages[i]);
    }
    progress->Add(sizes[i]);
  }
  job->SetFinished();
}

void ValidatePaksWorker::OnFinished() {
  BackgroundStatus::Reset();
  GetWorkerServices().invalidateIndex();
  HandledPackageRecord::Clear();
  QueueFollowUp(std::make_shared<UpdateWorker>());
}

}  // namespace Kel
