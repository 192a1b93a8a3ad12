// ClientUpdateWorker.h: the worker that runs one client update (check,
// download, hand-over) and shows the patching page meanwhile. Its slot values
// are those of the update worker of the worker table: type 1, priority 0,
// closes the launcher on an unhandled failure, not when done, neither Tools
// nor Launch while it runs.
#pragma once

#include "update/ICLWorker.h"

namespace Kel {

class ClientUpdateWorker final : public ICLWorker {
 public:
  static constexpr uint32_t kType = 1;

  ClientUpdateWorker() : ICLWorker("Updating") {}

  void Run(std::shared_ptr<ThreadJob>& job) override;
  // Stops the update first (abort flag, queue emptied); always agrees.
  bool ConfirmAbort() override;
  void OnFinished() override;
  KelURI GetPageUrl() override;
  bool CloseLoaderOnError() override { return true; }
  bool CloseLoaderWhenDone() override { return false; }
  uint32_t GetType() override { return kType; }
};

}  // namespace Kel
