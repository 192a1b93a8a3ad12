// RepairDynamicContentWorker.h: checks and repairs one planet-data package on
// a thread of its own ("Repair dynamic content thread"), then starts the
// download chain afresh with the required data. An abort mid-repair can
// leave the package damaged, so the user is asked first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "update/ICLWorker.h"

namespace Kel {

class RepairDynamicContentWorker final : public ICLWorker {
 public:
  static constexpr uint32_t kType = 5;
  static constexpr const char* kName = "Repairing planet data";
  static constexpr const char* kThreadName = "Repair dynamic content thread";
  static constexpr const char* kAbortQuestion =
      "Aborting while repairing can lead to corrupt data. Are you sure you want to continue?";
  // MB_YESNO | MB_ICONEXCLAMATION.
  static constexpr uint32_t kAbortQuestionType = 0x34;

  explicit RepairDynamicContentWorker(std::string archivePath);

  const std::string& GetArchivePath() const { return archivePath_; }

  void Run(std::shared_ptr<ThreadJob>& job) override;
  // True only when the user answers Yes.
  bool ConfirmAbort() override;
  void OnFinished() override;
  bool CloseLoaderOnError() override { return true; }
  bool CloseLoaderWhenDone() override { return false; }
  bool AllowToolsWhileRunning() override { return true; }
  bool AllowLaunchWhileRunning() override { return false; }
  int32_t GetPriority() override { return 0; }
  uint32_t GetType() override { return kType; }

 private:
  const std::string archivePath_;
};

}  // namespace Kel
