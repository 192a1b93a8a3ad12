// ValidatePaksWorker.h: checks every planet-data package on a thread of its
// own ("Verifying local data"), repairing what the archive check can repair
// and deleting a package that cannot be read or repaired; the next content
// download fetches what was lost. Afterwards a client update is queued.
#pragma once

#include <cstdint>
#include <memory>

#include "update/ICLWorker.h"

namespace Kel {

class ValidatePaksWorker final : public ICLWorker {
 public:
  static constexpr uint32_t kType = 6;
  static constexpr const char* kName = "Verifying local data";
  // MB_ICONEXCLAMATION of the warning that a package could not be deleted.
  static constexpr uint32_t kWarningBoxType = 0x30;

  ValidatePaksWorker();

  void Run(std::shared_ptr<ThreadJob>& job) override;
  // Resets the status, marks the content index out of date, starts the
  // download chain afresh and queues a client update.
  void OnFinished() override;
  bool CloseLoaderOnError() override { return true; }
  bool CloseLoaderWhenDone() override { return false; }
  bool AllowToolsWhileRunning() override { return true; }
  bool AllowLaunchWhileRunning() override { return false; }
  int32_t GetPriority() override { return 1; }
  uint32_t GetType() override { return kType; }

  // The thread body: every package of the content folder in turn until the
  // job is aborted, then the job is finished (also after an abort).
  static void VerifyPackages(const std::shared_ptr<ThreadJob>& job);
};

}  // namespace Kel
