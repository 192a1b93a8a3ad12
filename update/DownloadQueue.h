// DownloadQueue.h: turns planet-data files that need work into entries of the
// package archives. Two queue slots (one per ContentDownload::Type, slot 0
// scanned first), N "DownloadThread"s that produce each file's stored bytes
// (converting a local copy or fetching the file from a download server), and
// one "Download write thread" that adds them to archives, completes the
// requests and decides what happens to failed ones (retry on the same server,
// next server, give up). The write threads of several processes take turns
// at the package folder (PakFolderTurn); a fault that ends one of its passes
// is written to the error output.
//
// A request is counted in its slot from its enqueue until the writer (or the
// place that drops it) is done with it; the slot is idle when that count is
// 0. One mutex guards both slots' queues and counts; nothing waits while
// holding it, and the write thread never waits for its own work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/KelMemoryStream.h"
#include "update/ContentDownloadTypes.h"
#include "update/ThreadJob.h"

namespace Kel::ContentDownload {

// One file to produce; copied by value between the queue, the threads and
// the writer.
struct DownloadRequest {
  DownloadRequest(uint32_t kind, std::string archivePath, const FileDescMap::value_type& file)
      : kind(kind), archivePath(std::move(archivePath)), file(file) {}

  uint32_t kind = UpdatedFile::kMissing;  // 1: convert the copy in archivePath
  // The archive holding the local copy (kind 1) or to receive the data;
  // empty: one is chosen when writing.
  std::string archivePath;
  std::reference_wrapper<const FileDescMap::value_type> file;
  // true when the data was written, false when the request is given up.
  std::function<void(bool)> onDone;
  Type type = Type::Background;
  std::shared_ptr<ThreadJob> job;
  std::shared_ptr<KelMemoryStream> data;  // the stored bytes once produced
  std::shared_ptr<NetworkException> error;  // the last fetch failure

  const std::string& Path() const { return file.get().first; }
  const FileDesc& Desc() const { return file.get().second; }
};

}  // namespace Kel::ContentDownload

namespace DownloadQueue {

using Kel::ContentDownload::DownloadRequest;
using Kel::ContentDownload::Type;

// At most this many requests wait for the writer, holding at most this many
// data bytes (a single request is always admitted to an empty list).
inline constexpr size_t kWriterListLimit = 100;
inline constexpr uint64_t kWriterByteBudget = 32ull * 1024 * 1024;
// Fetched file bytes the download threads may hold at once, from the start of
// a fetch until the writer has stored them (a single file is always
// admitted): each thread would otherwise hold a whole file of its own while
// the writer's list holds more.
inline constexpr uint64_t kFetchByteBudget = 64ull * 1024 * 1024;
// How long a download thread backs off after a failed fetch.
inline constexpr uint32_t kBackOffMs = 60000;
// Per-server connection cap, whatever the thread count.
inline constexpr uint32_t kMaxConnectionsPerServer = 12;

// Starts max(1, DownloadThreadCount) download threads (the setting is read
// before each comparison) and the write thread. Does nothing when running.
void StartThreads();
// Stops every thread, cancels transfers in progress and joins them all;
// requests still queued or waiting for the writer are counted off.
void StopThreads();
bool AreThreadsRunning();

// Makes `job` the slot's run job: its progress restarts at 0 of 0 and its
// abort handler clears the slot. A null job is a fatal stop.
void StartRun(Type type, std::shared_ptr<Kel::ThreadJob> job);
// The slot lets go of `job` when it is still the slot's run job, so a job
// that has ended does not live on in the slot (nor the thread it holds).
void EndRun(Type type, const std::shared_ptr<Kel::ThreadJob>& job);
// Queues a copy (nothing when its job is aborted) and adds the file's stored
// size to the job's progress total.
void Enqueue(const DownloadRequest& request);
// Blocks until nothing of the slot is queued or in flight.
void WaitForType(Type type);
// Aborts the slot's run job, or clears the slot when it has none. Called on
// the write thread it neither waits nor joins.
void AbortType(Type type);
// Drops every queued request of the slot (their onDone is not called), then
// waits until the slot's requests in flight have passed the writer (not on
// the write thread).
void ClearType(Type type);

// The slot's count of queued and in-flight requests.
int32_t GetPendingCount(Type type);
// Requests waiting for the writer.
size_t GetWriterListSize();

// The download threads' hand-over of a produced or failed request to the
// writer; waits while the writer list is full (not for requests of aborted
// jobs), until stop.
void HandToWriter(DownloadRequest request);

// Test-only: the back-off (0 restores the minute), and the number of
// download threads running.
void SetBackOffForTesting(uint32_t ms);
size_t GetDownloadThreadCountForTesting();

}  // namespace DownloadQueue
