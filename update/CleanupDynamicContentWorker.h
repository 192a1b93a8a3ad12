// CleanupDynamicContentWorker.h: compacts the planet-data packages on a
// thread of its own ("Cleaning planet data thread"): entries no package needs
// are removed, and packages with enough free space inside are defragmented.
// A damaged package found on the way becomes a repair of that package.
#pragma once

#include <cstdint>
#include <memory>

#include "update/ICLWorker.h"

namespace Kel {

class CleanupDynamicContentWorker final : public ICLWorker {
 public:
  static constexpr uint32_t kType = 4;
  static constexpr const char* kName = "Compacting planet data";
  static constexpr const char* kThreadName = "Cleaning planet data thread";

  CleanupDynamicContentWorker();

  void Run(std::shared_ptr<ThreadJob>& job) override;
  void OnFinished() override;
  bool CloseLoaderOnError() override { return false; }
  bool CloseLoaderWhenDone() override { return false; }
  bool AllowToolsWhileRunning() override { return true; }
  bool AllowLaunchWhileRunning() override { return true; }
  // A damaged package queues its repair and the failure is not handled;
  // any other failure is rethrown.
  bool HandleException() override;
  int32_t GetPriority() override { return 0; }
  uint32_t GetType() override { return kType; }
};

}  // namespace Kel
