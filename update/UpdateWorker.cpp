// UpdateWorker.cpp: starting, stopping and following up the client update.
#include "update/UpdateWorker.h"

#include <atomic>

#include "config/WebSiteHost.h"
#include "net/AnalyticsHits.h"
#include "update/BackgroundStatus.h"
#include "update/WorkerServices.h"

namespace Kel {
namespace {

std::atomic<bool> g_stopped{false};

}  // namespace

UpdateWorker::UpdateWorker() : ICLWorker(kName) {}

void UpdateWorker::Run(std::shared_ptr<ThreadJob>& job) {
  g_stopped = false;
  auto newJob = std::make_shared<ThreadJob>();
  GetWorkerServices().startClientUpdate(newJob);
  job = newJob;
  GetWorkerServices().sendPageView(Analytics::UpdateStartHit());
}

bool UpdateWorker::ConfirmAbort() {
  g_stopped = true;
  GetWorkerServices().stopClientUpdate();
  return true;
}

bool UpdateWorker::WasStopped() { return g_stopped; }

void UpdateWorker::OnFinished() { BackgroundStatus::Reset(); }

KelURI UpdateWorker::GetPageUrl() {
  // Parsed once; a function-local static is safe to reach from any thread.
  static const KelURI page(std::string("http://") + GetWebSiteHost() + kPatchingPagePath, true);
  return page;
}

}  // namespace Kel
