// DownloadDynamicContentWorker.cpp: starting one step of the download chain
// and queueing the next.
#include "update/DownloadDynamicContentWorker.h"

#include <set>
#include <vector>

#include "core/FatalStop.h"
#include "core/KelThread.h"
#include "net/AnalyticsHits.h"
#include "packages/Zip.h"
#include "update/BackgroundStatus.h"
#include "update/CleanupDynamicContentWorker.h"
#include "update/HandledPackageRecord.h"
#include "update/RepairDynamicContentWorker.h"
#include "update/WorkerServices.h"

namespace Kel {
namespace {

constexpr uint32_t kRunEndPollMs = 10;
// This is the wait limit for an aborted run to end; the setter never stores 0, so a wait always
// has a bound.
std::atomic<uint32_t> g_runEndWaitMs{KelThread::kJoinLimitMs};

// A new run is refused while the previous content thread still runs, and an
// abort returns before that thread has ended.
void EndRunningDownload(const WorkerServices& s) {
  if (!s.isDownloadThreadRunning()) return;
  s.abortDownloadRun();
  const uint32_t limit = g_runEndWaitMs.load();
  // Polls every 10 ms until the thread has ended or the limit has passed; with 10 000 ms that is
  // at most 1000 sleeps, after which the new run goes ahead anyway.
  for (uint32_t waited = 0; s.isDownloadThreadRunning() && waited < limit;
       waited += kRunEndPollMs) {
    KelThread::Sleep(kRunEndPollMs);
  }
}

std::shared_ptr<ThreadJob> StartFor(const WorkerServices& s, const std::set<uint16_t>& packages) {
  // The pending files of `packages` go to a new download thread; a null job means none needed
  // fetching.
  return s.startDownloadThread(s.getPendingFiles(packages));
}

}  // namespace

DownloadDynamicContentWorker::DownloadDynamicContentWorker(uint32_t mode, bool downloaded)
    : ICLWorker(kName), mode_(mode), downloaded_(downloaded) {}

std::shared_ptr<ThreadJob> DownloadDynamicContentWorker::StartContentDownload(uint32_t mode) {
  const WorkerServices& s = GetWorkerServices();
  EndRunningDownload(s);
  std::shared_ptr<ThreadJob> job;
  std::string label;
  if (mode == kModeRequired) {
    std::set<uint16_t> packages;
    s.addMandatoryPackages(packages);
    job = StartFor(s, packages);
    label = "required planet data";
  } else if (mode == kModeBackground && !s.isSelectionInitialized()) {
    // Before a selection exists, every package from getPackageIds(false) is fetched in one run,
    // and no package is recorded as handled.
    const std::vector<uint16_t> ids = s.getPackageIds(false);
    job = StartFor(s, std::set<uint16_t>(ids.begin(), ids.end()));
    label = "planet data";
  } else if (mode == kModeBackground) {
    // Takes the first selected package not yet handled that has something to fetch. Packages with
    // nothing pending are recorded at once, and the started one is recorded when its job ends.
    // With selection {3, 5, 7}, where 3 is handled and 5 is complete, 5 is recorded and 7 starts.
    for (const uint16_t id : s.selectPlanets()) {
      if (HandledPackageRecord::Contains(id)) continue;
      job = StartFor(s, {id});
      if (job) {
        label = s.getPackageDisplayName(id);
        job->AddFinishedCallback([id] { HandledPackageRecord::Add(id); });
        break;
      }
      HandledPackageRecord::Add(id);
    }
  } else {
    KEL_FATAL_STOP("");
  }
  if (job) {
    BackgroundStatus::SetStatusText("Downloading " + label);
    BackgroundStatus::SetShowDetails(true);
    BackgroundStatus::SetProgress(job->GetProgress());
    // After SetProgress: a run that has already ended must still leave the
    // status idle.
    job->AddFinishedCallback([] { BackgroundStatus::Reset(); });
  }
  return job;
}

void DownloadDynamicContentWorker::Run(std::shared_ptr<ThreadJob>& job) {
  std::shared_ptr<ThreadJob> started;
  try {
    started = StartContentDownload(mode_);
  } catch (Zip::CorruptException& e) {
    QueueRepair(e.GetPath());
    return;
  }
  // This flag is read by OnFinished to decide whether the chain goes on.
  started_ = started != nullptr;
  if (!started) return;
  downloaded_ = true;
  GetWorkerServices().sendPageView(Analytics::DataDownloadStartHit());
  job = std::move(started);
}

void DownloadDynamicContentWorker::OnFinished() {
  if (repairQueued_) return;
  // A required step is always followed by a background step, as is a background step that started
  // a run. The chain ends at the first background step that starts nothing: with compaction if any
  // step downloaded, otherwise by resetting the status.
  if (mode_ == kModeRequired || started_) {
    QueueFollowUp(std::make_shared<DownloadDynamicContentWorker>(kModeBackground, downloaded_));
  } else if (downloaded_) {
    QueueFollowUp(std::make_shared<CleanupDynamicContentWorker>());
  } else {
    BackgroundStatus::Reset();
  }
}

bool DownloadDynamicContentWorker::HandleException() {
  try {
    // Rethrows the current exception to sort it by type. Only a damaged archive is caught here;
    // anything else leaves this method.
    throw;
  } catch (Zip::CorruptException& e) {
    QueueRepair(e.GetPath());
    return false;
  }
}

void DownloadDynamicContentWorker::QueueRepair(const std::string& archivePath) {
  QueueFollowUp(std::make_shared<RepairDynamicContentWorker>(archivePath));
  repairQueued_ = true;
}

void DownloadDynamicContentWorker::SetRunEndWaitForTesting(uint32_t ms) {
  // A value of 0 restores the join limit.
  g_runEndWaitMs = ms == 0 ? KelThread::kJoinLimitMs : ms;
}

}  // namespace Kel
