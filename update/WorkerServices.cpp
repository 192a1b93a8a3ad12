// WorkerServices.cpp: the real services behind the workers.
#include "update/WorkerServices.h"

#include <utility>

#include "core/FilesAndPaths.h"
#include "net/Analytics.h"
#include "packages/Zip.h"
#include "packages/ZipManager.h"
#include "update/ClientHandover.h"
#include "update/ClientUpdate.h"
#include "update/ContentDownload.h"
#include "update/PlanetList.h"
#include "update/PlanetSelection.h"

namespace Kel {
namespace {

constexpr uint32_t kValidateOpenMode = Zip::Repair | Zip::Write | Zip::Check;
constexpr uint32_t kValidateVerifyFlags =
    Zip::VerifyRepair | Zip::VerifyDescs | Zip::VerifyLocalHeaders;

void VerifyPackage(const std::string& path) {
  // Opening for writing would create, for a moment, a package that has gone
  // since it was listed; there is nothing left to check.
  if (!FileExists(path)) return;
  // The archive is let go before the caller may delete the file.
  std::shared_ptr<Zip> zip = ZipManager::GetZip(path, kValidateOpenMode);
  // Without any descriptor every entry would look foreign.
  zip->Verify(ZipManager::GetFileDescs().empty() ? kValidateVerifyFlags & ~uint32_t{Zip::VerifyDescs}
                                                 : kValidateVerifyFlags);
  // What the check changed must reach the disk before it counts as done.
  zip->Save();
}

WorkerServices& Current() {
  static WorkerServices* services = new WorkerServices(MakeDefaultWorkerServices());
  return *services;
}

}  // namespace

WorkerServices MakeDefaultWorkerServices() {
  WorkerServices s;
  s.startClientUpdate = [](std::shared_ptr<ThreadJob> job) {
    UpdateManager::StartClientUpdate(std::move(job));
  };
  s.stopClientUpdate = [] { UpdateManager::StopClientUpdate(); };
  s.startContentMove = [](std::shared_ptr<ThreadJob> job, const std::string& target) {
    UpdateManager::StartContentMove(std::move(job), target);
  };
  s.sendPageView = [](const Analytics::PageView& hit) {
    Analytics::SendHit(hit, false, Analytics::kKeepAliveStart);
  };
  s.verifyPackage = VerifyPackage;
  s.isDownloadThreadRunning = ContentDownload::IsDownloadThreadRunning;
  s.abortDownloadRun = ContentDownload::AbortDownloadRun;
  s.addMandatoryPackages = ContentDownload::AddMandatoryPackages;
  s.getPendingFiles = ContentDownload::GetPendingFiles;
  s.startDownloadThread = ContentDownload::StartDownloadThread;
  s.invalidateIndex = ContentDownload::InvalidateIndex;
  s.cleanupPaks = ContentDownload::CleanupPaks;
  s.repairArchive = ContentDownload::RepairArchive;
  s.isSelectionInitialized = [] { return ContentDownload::IsSelectionInitialized(); };
  s.getPackageIds = [](bool includeHidden) { return ContentDownload::GetPackageIds(includeHidden); };
  s.selectPlanets = [] { return ContentDownload::SelectPlanets(); };
  s.getPackageDisplayName = [](uint16_t id) { return ContentDownload::GetPackageDisplayName(id); };
  return s;
}

const WorkerServices& GetWorkerServices() { return Current(); }

WorkerServices SetWorkerServices(WorkerServices services) {
  std::swap(Current(), services);
  return services;
}

}  // namespace Kel
