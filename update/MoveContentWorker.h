// MoveContentWorker.h: moving the planet-data folder elsewhere as a worker.
// The move runs on the update manager's pool and reports its end to the main
// dialog itself; this worker starts it and resets the status afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "update/ICLWorker.h"

namespace Kel {

class MoveContentWorker final : public ICLWorker {
 public:
  static constexpr uint32_t kType = 2;
  static constexpr const char* kName = "Moving planet data";

  explicit MoveContentWorker(std::string targetFolder);

  const std::string& GetTargetFolder() const { return targetFolder_; }

  void Run(std::shared_ptr<ThreadJob>& job) override;
  void OnFinished() override;
  bool CloseLoaderOnError() override { return false; }
  bool CloseLoaderWhenDone() override { return false; }
  bool AllowToolsWhileRunning() override { return true; }
  bool AllowLaunchWhileRunning() override { return false; }
  // A failed move is reported by the move itself; nothing is asked here.
  bool HandleException() override { return false; }
  int32_t GetPriority() override { return 0; }
  uint32_t GetType() override { return kType; }

 private:
  const std::string targetFolder_;
};

}  // namespace Kel
