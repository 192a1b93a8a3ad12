// UpdateWorker.h: the client update as a worker. The update itself runs on
// the update manager's pool; this worker starts it, stops it when the user or
// a more urgent worker asks, and shows the patching page meanwhile.
#pragma once

#include <cstdint>
#include <memory>

#include "update/ICLWorker.h"

namespace Kel {

class UpdateWorker final : public ICLWorker {
 public:
  static constexpr uint32_t kType = 1;
  static constexpr const char* kName = "Updating";
  static constexpr const char* kPatchingPagePath = "/trailgate/qu/patching.html";

  UpdateWorker();

  void Run(std::shared_ptr<ThreadJob>& job) override;
  // Stops the update (abort flag, queue emptied), then agrees. The update
  // still posts its result (aborted) from its own thread.
  bool ConfirmAbort() override;
  // The last update was stopped through ConfirmAbort (to make way for
  // another worker, or to close), not ended by itself.
  static bool WasStopped();
  void OnFinished() override;
  KelURI GetPageUrl() override;
  bool CloseLoaderOnError() override { return true; }
  bool CloseLoaderWhenDone() override { return false; }
  bool AllowToolsWhileRunning() override { return false; }
  bool AllowLaunchWhileRunning() override { return false; }
  int32_t GetPriority() override { return 0; }
  uint32_t GetType() override { return kType; }
};

}  // namespace Kel
