// DownloadDynamicContentWorker.h: one step of the planet-data download chain.
// Mode 0 fetches the required data; mode 1 fetches the data of one selected
// package not yet handled in this chain (or, before the user has made a
// selection, of every visible package). Each finished step queues the next:
// required data, then one selected package per worker until none is left,
// then one compaction when anything was downloaded. A damaged package found
// on the way stops the chain and queues its repair, which starts the chain
// afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "update/ICLWorker.h"

namespace Kel {

class DownloadDynamicContentWorker final : public ICLWorker {
 public:
  static constexpr uint32_t kType = 3;
  static constexpr const char* kName = "Downloading planet data";
  static constexpr uint32_t kModeRequired = 0;
  static constexpr uint32_t kModeBackground = 1;

  // `downloaded`: an earlier step of the chain downloaded something.
  DownloadDynamicContentWorker(uint32_t mode, bool downloaded);

  uint32_t GetMode() const { return mode_; }
  bool HasDownloaded() const { return downloaded_.load(); }
  bool HasStarted() const { return started_.load(); }
  bool IsRepairQueued() const { return repairQueued_.load(); }

  void Run(std::shared_ptr<ThreadJob>& job) override;
  void OnFinished() override;
  bool CloseLoaderOnError() override { return false; }
  bool CloseLoaderWhenDone() override { return false; }
  bool AllowToolsWhileRunning() override { return true; }
  bool AllowLaunchWhileRunning() override { return mode_ != kModeRequired; }
  // A damaged package queues its repair and the failure is not handled;
  // any other failure is rethrown.
  bool HandleException() override;
  int32_t GetPriority() override { return -1; }
  uint32_t GetType() override { return kType; }

  // Starts the content download for `mode`: the job of the run, or null when
  // there is nothing to fetch. A run still going is aborted and waited for
  // first. Another mode is a fatal stop.
  static std::shared_ptr<ThreadJob> StartContentDownload(uint32_t mode);

  // Test-only: how long a new run waits for an aborted one to end; 0
  // restores the 10 s of a thread join.
  static void SetRunEndWaitForTesting(uint32_t ms);

 private:
  void QueueRepair(const std::string& archivePath);

  const uint32_t mode_;
  std::atomic<bool> downloaded_;
  std::atomic<bool> started_{false};
  std::atomic<bool> repairQueued_{false};
};

}  // namespace Kel
