// Stub until the implementation lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "update/ContentDownload.h"

#include "core/Exception.h"

namespace Kel::ContentDownload {

void Initialize() {
  throw Kel::Exception("not built yet");
}

void Shutdown() {
  throw Kel::Exception("not built yet");
}

bool IsInitialized() {
  throw Kel::Exception("not built yet");
}

void RebuildIndex() {
  throw Kel::Exception("not built yet");
}

void InvalidateIndex() {
  throw Kel::Exception("not built yet");
}

bool IsIndexBuilt() {
  throw Kel::Exception("not built yet");
}

UpdatedFileSet GetPendingFiles(const std::set<uint16_t>& packageIds) {
  throw Kel::Exception("not built yet");
}

void AddMandatoryPackages(std::set<uint16_t>& ids) {
  throw Kel::Exception("not built yet");
}

std::shared_ptr<ThreadJob> StartDownloadThread(const UpdatedFileSet& files) {
  throw Kel::Exception("not built yet");
}

bool IsDownloadThreadRunning() {
  throw Kel::Exception("not built yet");
}

void AbortDownloadRun() {
  throw Kel::Exception("not built yet");
}

void RunDownload(UpdatedFileSet files, std::shared_ptr<ThreadJob> job) {
  throw Kel::Exception("not built yet");
}

void ApplyPendingTransfers(const std::shared_ptr<ThreadJob>& job) {
  throw Kel::Exception("not built yet");
}

void ApplyPendingRemovals() {
  throw Kel::Exception("not built yet");
}

void RemoveRepairFiles() {
  throw Kel::Exception("not built yet");
}

void CleanupPaks(std::shared_ptr<ThreadJob> job) {
  throw Kel::Exception("not built yet");
}

void RepairArchive(std::shared_ptr<ThreadJob> job, const std::string& path) {
  throw Kel::Exception("not built yet");
}

uint64_t GetTotalArchiveSize() {
  throw Kel::Exception("not built yet");
}

void QueryPackageStatus(const uint16_t& packageId, std::function<void(bool, uint64_t, uint64_t)> callback) {
  throw Kel::Exception("not built yet");
}

size_t GetPendingTransferCountForTesting() {
  throw Kel::Exception("not built yet");
}

size_t GetPendingRemovalCountForTesting() {
  throw Kel::Exception("not built yet");
}

}  // namespace Kel::ContentDownload
