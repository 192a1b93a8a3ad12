// Stub until the implementation lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "update/DownloadQueue.h"

#include "core/Exception.h"

namespace DownloadQueue {

void StartThreads() {
  throw Kel::Exception("not built yet");
}

void StopThreads() {
  throw Kel::Exception("not built yet");
}

bool AreThreadsRunning() {
  throw Kel::Exception("not built yet");
}

void StartRun(Type type, std::shared_ptr<Kel::ThreadJob> job) {
  throw Kel::Exception("not built yet");
}

void Enqueue(const DownloadRequest& request) {
  throw Kel::Exception("not built yet");
}

void WaitForType(Type type) {
  throw Kel::Exception("not built yet");
}

void AbortType(Type type) {
  throw Kel::Exception("not built yet");
}

void ClearType(Type type) {
  throw Kel::Exception("not built yet");
}

int32_t GetPendingCount(Type type) {
  throw Kel::Exception("not built yet");
}

size_t GetWriterListSize() {
  throw Kel::Exception("not built yet");
}

void SetBackOffForTesting(uint32_t ms) {
  throw Kel::Exception("not built yet");
}

size_t GetDownloadThreadCountForTesting() {
  throw Kel::Exception("not built yet");
}

}  // namespace DownloadQueue
