// FakeWorkerServices.h: the services the workers call, faked for tests. The
// planet-data side is a handful of packages whose files are pending or not;
// a started run is a bare job that the test finishes or fails when it likes.
// Every call is recorded, in order, across threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/KelThread.h"
#include "packages/FileDesc.h"
#include "tests/update/tsan/FakeWorker.h"
#include "update/ContentDownloadTypes.h"
#include "update/ThreadJob.h"
#include "update/WorkerServices.h"

namespace Kel::Test {

class FakeWorkerServices {
 public:
  // Installs the fakes for the object's lifetime.
  FakeWorkerServices() { previous_ = SetWorkerServices(Make()); }
  ~FakeWorkerServices() { SetWorkerServices(std::move(previous_)); }
  FakeWorkerServices(const FakeWorkerServices&) = delete;
  FakeWorkerServices& operator=(const FakeWorkerServices&) = delete;

  // Knobs, set before a worker runs.
  std::set<uint16_t> mandatory{9999};
  std::set<uint16_t> withFiles;           // packages whose files are pending
  bool selectionInitialized = true;
  std::vector<uint16_t> visible;          // GetPackageIds(false)
  std::vector<uint16_t> selected;         // SelectPlanets
  bool runStillGoing = false;             // IsDownloadThreadRunning until aborted
  bool runEndsAtOnce = false;             // a run has finished before its start returns
  std::function<void()> onStartRun;       // may throw, as a start can
  std::function<void(const std::string&)> onVerify;            // the validation's check
  std::function<void(const std::shared_ptr<ThreadJob>&)> onCleanup;  // the compaction body
  std::function<void(const std::shared_ptr<ThreadJob>&, const std::string&)> onRepair;

  Log log;

  // The jobs of the runs started, in order.
  std::vector<std::shared_ptr<ThreadJob>> Runs() {
    std::lock_guard<std::mutex> guard(mutex_);
    return runs_;
  }
  std::shared_ptr<ThreadJob> LastRun() {
    std::lock_guard<std::mutex> guard(mutex_);
    return runs_.empty() ? nullptr : runs_.back();
  }

  static std::string DisplayName(uint16_t id) { return "Planet - Package " + std::to_string(id); }

 private:
  static std::string Ids(const std::set<uint16_t>& ids) {
    std::string text;
    for (uint16_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
  }

  const FileDescMap::value_type& Element(uint16_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = descs_.try_emplace("p" + std::to_string(id)).first;
    return *it;
  }

  WorkerServices Make() {
    WorkerServices s;
    s.startClientUpdate = [this](std::shared_ptr<ThreadJob>) { log.Add("start update"); };
    s.stopClientUpdate = [this] { log.Add("stop update"); };
    s.startContentMove = [this](std::shared_ptr<ThreadJob>, const std::string& target) {
      log.Add("start move " + target);
    };
    s.sendPageView = [this](const Analytics::PageView& hit) {
      log.Add("hit " + std::to_string(hit.GetStepId()));
    };
    s.verifyPackage = [this](const std::string& path) {
      log.Add("verify on " + KelThread::GetCurrent()->GetName());
      if (onVerify) onVerify(path);
    };
    s.isDownloadThreadRunning = [this] {
      std::lock_guard<std::mutex> guard(mutex_);
      return runStillGoing;
    };
    s.abortDownloadRun = [this] {
      log.Add("abort run");
      // The old run's thread ends a little after the abort returns.
      auto ender = std::make_shared<KelThread>(
          [this] {
            KelThread::Sleep(20);
            std::lock_guard<std::mutex> guard(mutex_);
            runStillGoing = false;
          },
          "old run", 5, true);
      ender->Resume();
      std::lock_guard<std::mutex> guard(mutex_);
      enders_.push_back(ender);
    };
    s.addMandatoryPackages = [this](std::set<uint16_t>& ids) { ids.insert(mandatory.begin(), mandatory.end()); };
    s.getPendingFiles = [this](const std::set<uint16_t>& ids) {
      ContentDownload::UpdatedFileSet files;
      for (uint16_t id : ids) {
        bool pending;
        {
          std::lock_guard<std::mutex> guard(mutex_);
          pending = withFiles.count(id) != 0;
        }
        if (pending) files.emplace(0, "", Element(id));
      }
      return files;
    };
    s.startDownloadThread = [this](const ContentDownload::UpdatedFileSet& files) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        if (runStillGoing) throw Kel::Exception("");
      }
      if (onStartRun) onStartRun();
      std::set<uint16_t> ids;
      for (const auto& f : files) ids.insert(static_cast<uint16_t>(std::stoi(f.Path().substr(1))));
      if (files.empty()) return std::shared_ptr<ThreadJob>();
      log.Add("run " + Ids(ids));
      auto job = std::make_shared<ThreadJob>();
      // A run that finishes has fetched its files.
      job->AddFinishedCallback([this, ids] {
        std::lock_guard<std::mutex> guard(mutex_);
        for (uint16_t id : ids) withFiles.erase(id);
      });
      {
        std::lock_guard<std::mutex> guard(mutex_);
        runs_.push_back(job);
      }
      if (runEndsAtOnce) job->SetFinished();
      return job;
    };
    s.invalidateIndex = [this] { log.Add("invalidate index"); };
    s.isSelectionInitialized = [this] { return selectionInitialized; };
    s.getPackageIds = [this](bool includeHidden) {
      EXPECT_FALSE(includeHidden);
      return visible;
    };
    s.selectPlanets = [this] { return selected; };
    s.getPackageDisplayName = [](uint16_t id) { return DisplayName(id); };
    s.cleanupPaks = [this](std::shared_ptr<ThreadJob> job) {
      log.Add("cleanup on " + KelThread::GetCurrent()->GetName());
      if (onCleanup) onCleanup(job);
      else job->SetFinished();
    };
    s.repairArchive = [this](std::shared_ptr<ThreadJob> job, const std::string& path) {
      log.Add("repair " + path + " on " + KelThread::GetCurrent()->GetName());
      if (onRepair) onRepair(job, path);
      else job->SetFinished();
    };
    return s;
  }

  WorkerServices previous_;
  std::mutex mutex_;
  FileDescMap descs_;  // node-based: elements stay put
  std::vector<std::shared_ptr<ThreadJob>> runs_;
  std::vector<std::shared_ptr<KelThread>> enders_;
};

}  // namespace Kel::Test
