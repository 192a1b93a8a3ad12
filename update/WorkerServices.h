// WorkerServices.h: everything the six workers ask of the rest of the
// program, gathered in one replaceable set of functions. The program uses the
// real ones; tests swap in fakes to drive the workers' chains, abort rules and
// failure handling without archives, servers or threads of their own.
//
// Replace the set only while no worker runs: the workers read it without a
// lock from the UI thread, their own threads and the job's finishing thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/AnalyticsHits.h"
#include "update/ContentDownloadTypes.h"
#include "update/ThreadJob.h"

namespace Kel {

struct WorkerServices {
  // The client update (update worker).
  std::function<void(std::shared_ptr<ThreadJob>)> startClientUpdate;
  std::function<void()> stopClientUpdate;
  // The content move (move worker).
  std::function<void(std::shared_ptr<ThreadJob>, const std::string&)> startContentMove;
  // An analytics page view, sent with the keep-alive started.
  std::function<void(const Analytics::PageView&)> sendPageView;

  // The validation: opens one package through the archive manager, checks
  // it and commits what the check changed; throws Zip::CommitException when
  // that could not be written (the package is then kept), anything else when
  // it is damaged beyond repair or cannot be read.
  std::function<void(const std::string&)> verifyPackage;

  // The planet-data download.
  std::function<bool()> isDownloadThreadRunning;
  std::function<void()> abortDownloadRun;
  std::function<void(std::set<uint16_t>&)> addMandatoryPackages;
  std::function<ContentDownload::UpdatedFileSet(const std::set<uint16_t>&)> getPendingFiles;
  std::function<std::shared_ptr<ThreadJob>(const ContentDownload::UpdatedFileSet&)>
      startDownloadThread;
  std::function<void()> invalidateIndex;
  std::function<bool()> isSelectionInitialized;
  std::function<std::vector<uint16_t>(bool)> getPackageIds;
  std::function<std::vector<uint16_t>()> selectPlanets;
  std::function<std::string(uint16_t)> getPackageDisplayName;
  // Thread bodies of the compaction and the repair.
  std::function<void(std::shared_ptr<ThreadJob>)> cleanupPaks;
  std::function<void(std::shared_ptr<ThreadJob>, const std::string&)> repairArchive;
};

// The real services.
WorkerServices MakeDefaultWorkerServices();
// The services in use.
const WorkerServices& GetWorkerServices();
// Replaces the services in use and returns the ones replaced.
WorkerServices SetWorkerServices(WorkerServices services);

}  // namespace Kel
