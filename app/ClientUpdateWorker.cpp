/*
 * Runs a client update as a worker: Run gives the update manager a fresh job and reports the start
 * to analytics, an abort stops the update, and the end resets the background status.
 */
#include "app/ClientUpdateWorker.h"

#include "app/WebSiteHost.h"
#include "net/Analytics.h"
#include "update/BackgroundStatus.h"
#include "update/ClientUpdate.h"

namespace Kel {

void ClientUpdateWorker::Run(std::shared_ptr<ThreadJob>& job) {
  job = std::make_shared<ThreadJob>();
  UpdateManager::StartClientUpdate(job);
  Analytics::SendHit(Analytics::UpdateStartHit(), false, Analytics::kKeepAliveLeave);
}

bool ClientUpdateWorker::ConfirmAbort() {
  UpdateManager::StopClientUpdate();
  return true;
}

void ClientUpdateWorker::OnFinished() { BackgroundStatus::Reset(); }

KelURI ClientUpdateWorker::GetPageUrl() {
  return KelURI("http://" + GetWebSiteHost() + "/trailgate/qu/patching.html", true);
}

}  // namespace Kel
