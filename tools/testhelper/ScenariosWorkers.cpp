// ScenariosWorkers.cpp: the fatal stops of the workers: a worker started
// while another one is current, and a download of a mode that does not exist.
#include <memory>
#include <string>

#include "tools/testhelper/Scenario.h"
#include "tools/testhelper/TrapReport.h"
#include "update/DownloadDynamicContentWorker.h"
#include "update/ICLWorker.h"
#include "update/ThreadJob.h"
#include "update/WorkerController.h"
#include "update/WorkerServices.h"

namespace {

// Runs until the process ends: its job never finishes.
class EndlessWorker final : public Kel::ICLWorker {
 public:
  explicit EndlessWorker(const std::string& name) : ICLWorker(name) {}
  void Run(std::shared_ptr<Kel::ThreadJob>& job) override {
    job = std::make_shared<Kel::ThreadJob>();
  }
  uint32_t GetType() override { return 1; }
};

}  // namespace

// worker_double_start <first> <second>: starts both; the second start stops
// the process, and the crash line is printed at the trap.
KEL_SCENARIO(worker_double_start) {
  if (args.size() != 2) return 64;
  Kel::TestHelper::ReportCrashLineAtTrap(true);
  WorkerController::Start(std::make_shared<EndlessWorker>(args[0]));
  Kel::TestHelper::Say("first started\n");
  WorkerController::Start(std::make_shared<EndlessWorker>(args[1]));
  Kel::TestHelper::Say("survived\n");
  return 0;
}

// download_bad_mode: asks the download worker to start a download of a mode
// that does not exist; the crash line is printed at the trap.
KEL_SCENARIO(download_bad_mode) {
  Kel::TestHelper::ReportCrashLineAtTrap(true);
  Kel::WorkerServices services;
  services.isDownloadThreadRunning = [] { return false; };
  Kel::SetWorkerServices(services);
  Kel::TestHelper::Say("starting\n");
  Kel::DownloadDynamicContentWorker::StartContentDownload(2);
  Kel::TestHelper::Say("survived\n");
  return 0;
}
