#include "update/DownloadQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "config/AppFolders.h"
#include "config/RegistrySetting.h"
#include "config/RegistrySettings.h"
#include "core/Crc32.h"
#include "core/FatalStop.h"
#include "core/KelThread.h"
#include "net/DownloadManager.h"
#include "net/HttpRequest.h"
#include "packages/DataFormat.h"
#include "packages/PackageNames.h"
#include "packages/PakFolderTurn.h"
#include "packages/Zip.h"
#include "packages/ZipManager.h"

namespace DownloadQueue {

void HandToWriter(DownloadRequest request);

namespace {

using Kel::ContentDownload::kTypeCount;
using Kel::ContentDownload::UpdatedFile;

constexpr uint32_t kThreadKind = 5;
// More threads than this only add contention behind the per-server cap.
constexpr DWORD kMaxDownloadThreads = 64;
constexpr auto kWriterFullPause = std::chrono::milliseconds(100);

struct Slot {
  std::deque<DownloadRequest> requests;
  // Queued or in flight, from the enqueue until the writer (or whoever drops
  // the request) is done with it.
  int32_t pending = 0;
  std::shared_ptr<Kel::ThreadJob> runJob;
};

struct State {
  // Guards both slots. Download threads wait on `work`, idle waiters on `idle`.
  std::mutex queueMutex;
  std::condition_variable work;
  std::condition_variable idle;
  Slot slots[kTypeCount];

  // The retry signal: a generation a failed thread captures before it hands
  // its request over, so that no pulse in between is missed.
  // Threads working on a request. An idle thread does not count: counting it
  // would keep a file that one server lacks on that server for ever.
  std::mutex retryMutex;
  std::condition_variable retry;
  uint64_t retryGeneration = 0;
  std::atomic<int32_t> activeThreads{0};

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> backOffMs{kBackOffMs};

  // File bytes held from the start of their fetch until the writer has let
  // go of them (see kFetchByteBudget).
  std::mutex budgetMutex;
  std::condition_variable budgetFree;
  uint64_t budgetInUse = 0;

  std::mutex writerMutex;
  std::condition_variable writerWake;
  std::condition_variable writerSpace;
  std::vector<DownloadRequest> writerList;
  uint64_t writerBytes = 0;
  bool writerSignalled = false;

  // Guards the thread objects; StartThreads and StopThreads are serialised by it.
  std::mutex threadsMutex;
  std::vector<std::unique_ptr<KelThread>> downloadThreads;
  std::unique_ptr<KelThread> writeThread;
  std::atomic<bool> running{false};
};

// Never destroyed: threads that outlive static destruction must still find it.
State& S() {
  static State* state = new State;
  return *state;
}

thread_local bool t_onWriteThread = false;

size_t SlotIndex(Type type) { return static_cast<size_t>(type) < kTypeCount ? static_cast<size_t>(type) : 1; }

bool IsJobAborted(const std::shared_ptr<Kel::ThreadJob>& job) { return job && job->IsAborted(); }

uint64_t DataBytes(const DownloadRequest& request) { return request.data ? request.data->GetSize() : 0; }

// Counts `count` requests of `slot` off; queueMutex held.
void CountOffLocked(State& s, size_t slot, int32_t count) {
  if (count == 0) return;
  s.slots[slot].pending -= count;
  if (s.slots[slot].pending < 0) KEL_FATAL_STOP("");
  if (s.slots[slot].pending == 0) s.idle.notify_all();
}

void CountOff(size_t slot, int32_t count) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.queueMutex);
  CountOffLocked(s, slot, count);
}

void PulseRetry() {
  State& s = S();
  {
    std::lock_guard<std::mutex> guard(s.retryMutex);
    ++s.retryGeneration;
  }
  s.retry.notify_all();
}

uint64_t RetryGeneration() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.retryMutex);
  return s.retryGeneration;
}

void BackOff(uint64_t generation) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.retryMutex);
  s.retry.wait_for(lock, std::chrono::milliseconds(s.backOffMs.load()),
                   [&] { return s.retryGeneration != generation || s.stop.load(); });
}

// Queues a copy; the progress total grows only on a request's first enqueue.
void EnqueueInternal(DownloadRequest request, bool first) {
  State& s = S();
  if (IsJobAborted(request.job)) return;
  if (first && request.job) request.job->GetProgress()->AddTotal(request.Desc().storedSize);
  const size_t slot = SlotIndex(request.type);
  {
    std::lock_guard<std::mutex> guard(s.queueMutex);
    // Tested again under the lock, so a ClearType that has run cannot miss it.
    // After a stop nothing would ever take the request, and its slot would
    // never become idle again.
    if (IsJobAborted(request.job) || s.stop.load()) return;
    s.slots[slot].requests.push_back(std::move(request));
    ++s.slots[slot].pending;
  }
  s.work.notify_one();
}

// The next live request, slot 0 first. Requests of aborted runs or jobs met
// on the way are dropped and counted off. queueMutex held.
std::optional<DownloadRequest> TakeNextLocked(State& s) {
  for (size_t slot = 0; slot < kTypeCount; ++slot) {
    Slot& q = s.slots[slot];
    while (!q.requests.empty()) {
      DownloadRequest request = std::move(q.requests.front());
      q.requests.pop_front();
      if (IsJobAborted(q.runJob) || IsJobAborted(request.job)) {
        CountOffLocked(s, slot, 1);
        continue;
      }
      return request;
    }
  }
  return std::nullopt;
}

bool AnyQueuedLocked(const State& s) {
  for (const Slot& q : s.slots) {
    if (!q.requests.empty()) return true;
  }
  return false;
}

// Local conversion of the copy in the request's archive; false sends the
// request to the server instead.
bool CheckDownloadedEntry(DownloadRequest& request, const FileDesc& desc) {
  try {
    std::shared_ptr<Kel::Zip> zip = Kel::ZipManager::GetZip(request.archivePath, 0);
    std::optional<Kel::Zip::Entry> entry = zip->FindEntry(request.Path());
    if (!entry) return false;
    std::shared_ptr<KelMemoryStream> stored = zip->ReadEntry(*entry);
    zip.reset();
    const uint16_t to = Kel::GetDataFormat(desc.compressed, desc.cipherKind);
    std::shared_ptr<KelMemoryStream> converted = Kel::ConvertDataFormat(
        stored->GetData(), stored->GetSize(), entry->method, to, desc.crc32, desc.size);
    if (converted->GetSize() != desc.storedSize || Crc32(*converted) != desc.storedCrc32) return false;
    converted->Rewind();
    request.data = std::move(converted);
    if (request.job) request.job->GetProgress()->Add(desc.storedSize);
    return true;
  } catch (...) {
    return false;
  }
}

// One fetch's share of kFetchByteBudget: taken before the fetch (waiting
// while the others hold too much), given back when the fetched data is
// released, wherever that happens, or at once when the fetch fails.
class FetchShare {
 public:
  FetchShare(uint64_t bytes, const std::shared_ptr<Kel::ThreadJob>& job) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.budgetMutex);
    while (s.budgetInUse != 0 && s.budgetInUse + bytes > kFetchByteBudget) {
      // Nothing to hold back for a fetch that is cancelled anyway.
      if (s.stop.load() || IsJobAborted(job)) return;
      s.budgetFree.wait_for(lock, kWriterFullPause);
    }
    s.budgetInUse += bytes;
    bytes_ = bytes;
  }
  ~FetchShare() { Release(bytes_); }
  FetchShare(const FetchShare&) = delete;
  FetchShare& operator=(const FetchShare&) = delete;

  // The data, owning the share from now on.
  std::shared_ptr<KelMemoryStream> Attach(std::shared_ptr<KelMemoryStream> data) {
    struct Held {
      Held(std::shared_ptr<KelMemoryStream> data, uint64_t bytes) : data(std::move(data)), bytes(bytes) {}
      ~Held() {
        data.reset();
        Release(bytes);
      }
      Held(const Held&) = delete;
      Held& operator=(const Held&) = delete;
      std::shared_ptr<KelMemoryStream> data;
      uint64_t bytes;
    };
    auto held = std::make_shared<Held>(std::move(data), bytes_);
    bytes_ = 0;
    KelMemoryStream* stream = held->data.get();
    return std::shared_ptr<KelMemoryStream>(std::move(held), stream);
  }

 private:
  static void Release(uint64_t bytes) {
    if (bytes == 0) return;
    State& s = S();
    {
      std::lock_guard<std::mutex> guard(s.budgetMutex);
      s.budgetInUse -= bytes;
    }
    s.budgetFree.notify_all();
  }

  uint64_t bytes_ = 0;
};

void DownloadOne(DownloadRequest& request, const FileDesc& desc) {
  State& s = S();
  const std::string remote = request.Path() + "_" + std::to_string(desc.storedCrc32);
  std::shared_ptr<Kel::ThreadJob> job = request.job;
  FetchShare share(desc.storedSize, job);
  // Stop cancels a transfer in progress as an abort of its job does.
  Kel::DownloadManager::TransferJob transfer(
      [job, &s] { return (job && job->IsAborted()) || s.stop.load(); },
      job ? job->GetProgress() : nullptr);
  try {
    request.data =
        share.Attach(Kel::DownloadManager::FetchContentFile(remote, desc.storedSize, desc.storedCrc32, transfer));
  } catch (const Kel::NetworkException& e) {
    if (!IsJobAborted(job)) request.error = std::make_shared<Kel::NetworkException>(e);
  } catch (const std::exception& e) {
    if (!IsJobAborted(job)) request.error = std::make_shared<Kel::NetworkException>(remote, e.what());
  } catch (...) {
    if (!IsJobAborted(job)) request.error = std::make_shared<Kel::NetworkException>(remote, "");
  }
}

// The taking thread has counted itself active; this ends that count.
void Process(DownloadRequest request) {
  State& s = S();
  if (IsJobAborted(request.job)) {
    s.activeThreads.fetch_sub(1);
    CountOff(SlotIndex(request.type), 1);
    return;
  }
  const FileDesc& desc = request.Desc();
  if (request.kind != UpdatedFile::kConvert || !CheckDownloadedEntry(request, desc)) {
    request.data.reset();
    DownloadOne(request, desc);
  }
  if (!request.error) {
    HandToWriter(std::move(request));
    s.activeThreads.fetch_sub(1);
    return;
  }
  // Counted as backing off before the writer can see the failure, so the
  // writer's choice of server never rests on a stale count; the generation is
  // taken first, so no pulse in between is missed.
  s.activeThreads.fetch_sub(1);
  const uint64_t generation = RetryGeneration();
  HandToWriter(std::move(request));
  BackOff(generation);
}

void DownloadThreadMain() {
  State& s = S();
  while (true) {
    std::optional<DownloadRequest> request;
    {
      std::unique_lock<std::mutex> lock(s.queueMutex);
      s.work.wait(lock, [&] { return s.stop.load() || AnyQueuedLocked(s); });
      if (s.stop.load()) break;
      request = TakeNextLocked(s);
      // Active while working on a request; a thread waiting for work or
      // backing off is not.
      if (request) s.activeThreads.fetch_add(1);
    }
    if (!request) continue;
    Process(std::move(*request));
  }
}

void Requeue(std::vector<DownloadRequest>& requests) {
  for (DownloadRequest& request : requests) {
    request.error.reset();
    request.data.reset();
    EnqueueInternal(std::move(request), false);
  }
}

void GiveUp(std::vector<DownloadRequest>& requests) {
  for (DownloadRequest& request : requests) {
    if (!request.onDone) continue;
    try {
      request.onDone(false);
    } catch (...) {
    }
  }
}

std::shared_ptr<Kel::ThreadJob> RunJob(Type type) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.queueMutex);
  return s.slots[SlotIndex(type)].runJob;
}

// Asks slot 1's run job whether to try again, inside the handler of `error`.
bool AskRunJob(const std::exception_ptr& error) {
  std::shared_ptr<Kel::ThreadJob> job = RunJob(Type::Background);
  if (!job || job->IsAborted() || S().stop.load()) return false;
  try {
    std::rethrow_exception(error);
  } catch (...) {
    try {
      return job->Fail();
    } catch (...) {
      // Nobody handles the failure: give up.
      return false;
    }
  }
}

void HandleError(std::vector<DownloadRequest>& failed) {
  State& s = S();
  if (failed.empty()) return;
  if (s.activeThreads.load() >= 1) {
    Requeue(failed);
    return;
  }
  if (Kel::DownloadManager::NextServer()) {
    Requeue(failed);
    PulseRetry();
    return;
  }
  Kel::DownloadManager::ResetServer();
  std::vector<DownloadRequest> collected;
  std::vector<DownloadRequest> others;
  for (DownloadRequest& request : failed) {
    (request.type == Type::Background ? collected : others).push_back(std::move(request));
  }
  GiveUp(others);
  if (collected.empty()) {
    PulseRetry();
    return;
  }
  const Kel::NetworkException error = *collected.front().error;
  if (AskRunJob(std::make_exception_ptr(error))) {
    Requeue(collected);
  } else {
    // The run ends unfinished; its files stay pending for the next run.
    AbortType(Type::Background);
  }
  PulseRetry();
}

// Requests whose archive could not be written: slot 1 asks its run job once
// per pass, slot 0 gives up.
void HandleWriteFailures(std::vector<DownloadRequest>& failed, const std::exception_ptr& error) {
  if (failed.empty()) return;
  std::vector<DownloadRequest> collected;
  std::vector<DownloadRequest> others;
  for (DownloadRequest& request : failed) {
    (request.type == Type::Background ? collected : others).push_back(std::move(request));
  }
  GiveUp(others);
  if (collected.empty()) return;
  if (AskRunJob(error)) {
    Requeue(collected);
  } else {
    AbortType(Type::Background);
  }
}

void CompleteRequests(std::vector<DownloadRequest>& written) {
  for (DownloadRequest& request : written) {
    if (!request.onDone) continue;
    try {
      request.onDone(true);
    } catch (...) {
      // The data is in its archive whatever the listener made of the news.
    }
  }
}

// The requests of a pass written into one archive: they count as written
// only once that archive's directory is committed.
struct ArchiveWrites {
  std::shared_ptr<Kel::Zip> zip;
  std::vector<DownloadRequest> requests;
};

// Counts a pass's requests off their slots however the pass ends.
class PassCountOff {
 public:
  explicit PassCountOff(const std::vector<DownloadRequest>& batch) {
    for (const DownloadRequest& request : batch) ++counts_[SlotIndex(request.type)];
  }
  ~PassCountOff() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.queueMutex);
    for (size_t slot = 0; slot < kTypeCount; ++slot) CountOffLocked(s, slot, counts_[slot]);
  }
  PassCountOff(const PassCountOff&) = delete;
  PassCountOff& operator=(const PassCountOff&) = delete;

 private:
  int32_t counts_[kTypeCount] = {};
};

// Archives the writer keeps open from one pass to the next while requests
// keep coming: reopening one reads its whole directory again, and that grows
// with every pass. Each pass commits them all the same; they close once the
// writer runs out of work, after kKeptArchiveLife, or once a writer in
// another process has waited kTurnSlice for the package folder.
//
// The turn at the package folder is held while any archive is open: writers
// of one folder in two processes would otherwise each hold one package and
// wait for the other's, or one would take the folder back after every pass.
struct KeptArchives {
  // First, so that it is let go only after the archives have closed.
  Kel::PakFolderTurn turn;
  std::chrono::steady_clock::time_point turnSince;
  std::vector<std::shared_ptr<Kel::Zip>> archives;
  std::chrono::steady_clock::time_point since;
};
constexpr auto kKeptArchiveLife = std::chrono::seconds(1);
constexpr auto kTurnSlice = std::chrono::milliseconds(200);
// A writer that cannot have the turn in this time writes without it, as it
// would without another process.
constexpr auto kTurnWait = std::chrono::seconds(10);
// How long a writer that gives the turn up waits for the other to take it.
constexpr auto kGiveWayGrace = std::chrono::milliseconds(100);

void TakeTurn(KeptArchives& kept) {
  State& s = S();
  if (kept.turn.IsHeld()) return;
  if (kept.turn.Take(AppFolders::GetPackageFolder(), kTurnWait, [&s] { return s.stop.load(); }))
    kept.turnSince = std::chrono::steady_clock::now();
}

void WriteLoop(KeptArchives& kept) {
  State& s = S();
  TakeTurn(kept);
  std::vector<DownloadRequest> batch;
  {
    std::lock_guard<std::mutex> guard(s.writerMutex);
    batch.swap(s.writerList);
    s.writerBytes = 0;
  }
  s.writerSpace.notify_all();
  if (batch.empty()) {
    if (kept.archives.empty()) kept.turn.Release();
    return;
  }
  const PassCountOff countOff(batch);

  std::vector<DownloadRequest> written;
  std::vector<DownloadRequest> failed;
  std::vector<DownloadRequest> writeFailed;
  std::exception_ptr writeError;
  // Inside a handler: the request failed to reach its archive.
  auto failWrite = [&](DownloadRequest& request) {
    if (!writeError) writeError = std::current_exception();
    request.data.reset();
    writeFailed.push_back(std::move(request));
  };
  std::vector<ArchiveWrites> archives;
  {
    Kel::ZipManager::ZipCacheScope scope;
    AppFolders::PakChooser chooser;
    for (DownloadRequest& request : batch) {
      if (s.stop.load() || IsJobAborted(request.job)) continue;
      if (request.error) {
        failed.push_back(std::move(request));
        continue;
      }
      if (!request.data) continue;  // produced nothing and not failed: its job was aborted
      try {
        const FileDesc& desc = request.Desc();
        if (request.archivePath.empty()) {
          request.archivePath = chooser.Select(request.Path(), request.data->GetSize());
        }
        std::shared_ptr<Kel::Zip> zip =
            Kel::ZipManager::GetZip(request.archivePath, Kel::Zip::Repair | Kel::Zip::Write);
        zip->AddEntry(request.Path(), desc, request.data->GetData(), request.data->GetSize());
        request.data.reset();
        auto it = std::find_if(archives.begin(), archives.end(),
                               [&](const ArchiveWrites& a) { return a.zip == zip; });
        if (it == archives.end()) it = archives.insert(archives.end(), ArchiveWrites{zip, {}});
        it->requests.push_back(std::move(request));
      } catch (...) {
        failWrite(request);
      }
    }
    // Committed here rather than by the end of the scope, which cannot tell
    // that a commit failed (a full disk, an I/O error).
    for (ArchiveWrites& archive : archives) {
      try {
        archive.zip->Flush();
        for (DownloadRequest& request : archive.requests) written.push_back(std::move(request));
      } catch (...) {
        for (DownloadRequest& request : archive.requests) failWrite(request);
      }
    }
  }
  bool more;
  {
    std::lock_guard<std::mutex> guard(s.writerMutex);
    more = !s.writerList.empty();
  }
  const auto now = std::chrono::steady_clock::now();
  const bool giveWay = kept.turn.IsContested() && now - kept.turnSince >= kTurnSlice;
  // A pass with a failure keeps nothing open: an archive whose commit
  // failed would refuse every entry until an open repairs it, and a failure
  // may ask the player, for as long as the player takes, while no archive
  // and no turn should be held.
  if (!more || s.stop.load() || giveWay || !failed.empty() || !writeFailed.empty() ||
      (!kept.archives.empty() && now - kept.since >= kKeptArchiveLife)) {
    kept.archives.clear();
  } else {
    if (kept.archives.empty()) kept.since = now;
    for (const ArchiveWrites& archive : archives) {
      if (std::find(kept.archives.begin(), kept.archives.end(), archive.zip) == kept.archives.end())
        kept.archives.push_back(archive.zip);
    }
  }
  // The others close here, before anyone is told that their files are
  // written (their commit above has left nothing to write).
  archives.clear();
  if (kept.archives.empty()) kept.turn.Release(giveWay ? kGiveWayGrace : std::chrono::milliseconds(0));
  // A fault while dealing with the failed ones does not keep the written
  // ones from being told; it ends the pass afterwards.
  std::exception_ptr fault;
  try {
    HandleError(failed);
  } catch (...) {
    fault = std::current_exception();
  }
  try {
    HandleWriteFailures(writeFailed, writeError);
  } catch (...) {
    if (!fault) fault = std::current_exception();
  }
  CompleteRequests(written);
  if (fault) std::rethrow_exception(fault);
}

// Inside a handler: the fault that ended a pass goes to the error output,
// the only place left to tell it.
void ReportDroppedFault() {
  std::string text;
  try {
    throw;
  } catch (const Kel::Exception& e) {
    text = e.GetMessage();
    if (!e.GetDetail().empty()) text += (text.empty() ? "" : ": ") + e.GetDetail();
    if (text.empty()) text = "(no message)";
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "(not an exception)";
  }
  std::fprintf(stderr, "Download write thread: a pass failed: %s\n", text.c_str());
  std::fflush(stderr);
}

void WriteThreadMain() {
  State& s = S();
  t_onWriteThread = true;
  KeptArchives kept;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(s.writerMutex);
      s.writerWake.wait(lock, [&] { return s.writerSignalled || s.stop.load(); });
      s.writerSignalled = false;
    }
    if (s.stop.load()) break;
    try {
      WriteLoop(kept);
    } catch (...) {
      // The pass has counted its requests off; the thread goes on with the
      // next one rather than leave every later request unwritten.
      ReportDroppedFault();
    }
  }
  // What still waits is counted off unwritten.
  std::vector<DownloadRequest> rest;
  {
    std::lock_guard<std::mutex> guard(s.writerMutex);
    rest.swap(s.writerList);
    s.writerBytes = 0;
  }
  s.writerSpace.notify_all();
  std::lock_guard<std::mutex> guard(s.queueMutex);
  for (const DownloadRequest& request : rest) CountOffLocked(s, SlotIndex(request.type), 1);
}

std::unique_ptr<KelThread> MakeThread(std::function<void()> body, const std::string& name) {
  auto thread = std::make_unique<KelThread>(std::move(body), name, kThreadKind, true);
  thread->Resume();
  return thread;
}

}  // namespace

void HandToWriter(DownloadRequest request) {
  State& s = S();
  const size_t slot = SlotIndex(request.type);
  const uint64_t bytes = DataBytes(request);
  std::unique_lock<std::mutex> lock(s.writerMutex);
  while (true) {
    if (s.stop.load()) {
      lock.unlock();
      CountOff(slot, 1);
      return;
    }
    const bool fits = s.writerList.size() < kWriterListLimit &&
                      (s.writerList.empty() || s.writerBytes + bytes <= kWriterByteBudget);
    if (fits || IsJobAborted(request.job)) {
      s.writerBytes += bytes;
      s.writerList.push_back(std::move(request));
      s.writerSignalled = true;
      lock.unlock();
      s.writerWake.notify_one();
      return;
    }
    s.writerSpace.wait_for(lock, kWriterFullPause);
  }
}

void StartThreads() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.threadsMutex);
  if (s.running.load()) return;
  s.stop.store(false);
  SetMaxConnectionsPerServer(kMaxConnectionsPerServer);
  // The setting is read again before every comparison, as the slider may move.
  auto wanted = [] {
    const DWORD count = GetRegistryDword(Kel::Settings::DownloadThreadCount);
    return std::clamp<DWORD>(count, 1, kMaxDownloadThreads);
  };
  for (DWORD i = 0; i < wanted(); ++i) {
    s.downloadThreads.push_back(MakeThread(&DownloadThreadMain, "DownloadThread"));
  }
  s.writeThread = MakeThread(&WriteThreadMain, "Download write thread");
  s.running.store(true);
}

void StopThreads() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.threadsMutex);
  if (!s.running.load() && s.downloadThreads.empty() && !s.writeThread) return;
  // Not running from here on: a run that sees its slot drain now knows its
  // requests were dropped, not written.
  s.running.store(false);
  s.stop.store(true);
  {
    std::lock_guard<std::mutex> lock(s.queueMutex);
  }
  s.work.notify_all();
  s.idle.notify_all();
  {
    std::lock_guard<std::mutex> lock(s.retryMutex);
  }
  s.retry.notify_all();
  {
    std::lock_guard<std::mutex> lock(s.writerMutex);
  }
  s.writerWake.notify_all();
  s.writerSpace.notify_all();
  // Download threads first: what they hand over after the writer has gone is
  // counted off by themselves.
  s.downloadThreads.clear();
  s.writeThread.reset();
  {
    std::lock_guard<std::mutex> lock(s.queueMutex);
    for (size_t slot = 0; slot < kTypeCount; ++slot) {
      const auto dropped = static_cast<int32_t>(s.slots[slot].requests.size());
      s.slots[slot].requests.clear();
      CountOffLocked(s, slot, dropped);
    }
  }
  s.idle.notify_all();
}

bool AreThreadsRunning() { return S().running.load(); }

void StartRun(Type type, std::shared_ptr<Kel::ThreadJob> job) {
  if (!job) KEL_FATAL_STOP("");
  State& s = S();
  {
    std::lock_guard<std::mutex> guard(s.queueMutex);
    s.slots[SlotIndex(type)].runJob = job;
  }
  job->GetProgress()->SetTotal(0);
  job->GetProgress()->SetDone(0);
  job->SetAbortHandler([type] { ClearType(type); });
}

void EndRun(Type type, const std::shared_ptr<Kel::ThreadJob>& job) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.queueMutex);
  std::shared_ptr<Kel::ThreadJob>& current = s.slots[SlotIndex(type)].runJob;
  if (current == job) current.reset();
}

void Enqueue(const DownloadRequest& request) { EnqueueInternal(request, true); }

void WaitForType(Type type) {
  State& s = S();
  const size_t slot = SlotIndex(type);
  std::unique_lock<std::mutex> lock(s.queueMutex);
  s.idle.wait(lock, [&] { return s.slots[slot].pending == 0; });
}

void AbortType(Type type) {
  std::shared_ptr<Kel::ThreadJob> job = RunJob(type);
  if (t_onWriteThread) {
    // The writer must not wait for the requests it holds itself, nor join the
    // content thread that waits for them.
    if (job) {
      job->AbortWithoutJoin();
    } else {
      ClearType(type);
    }
    return;
  }
  if (job) {
    job->Abort();
  } else {
    ClearType(type);
  }
}

void ClearType(Type type) {
  State& s = S();
  const size_t slot = SlotIndex(type);
  {
    std::lock_guard<std::mutex> guard(s.queueMutex);
    const auto dropped = static_cast<int32_t>(s.slots[slot].requests.size());
    s.slots[slot].requests.clear();
    CountOffLocked(s, slot, dropped);
  }
  PulseRetry();
  if (t_onWriteThread) return;
  std::unique_lock<std::mutex> lock(s.queueMutex);
  s.idle.wait(lock, [&] { return s.slots[slot].pending == 0 || !s.running.load(); });
}

int32_t GetPendingCount(Type type) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.queueMutex);
  return s.slots[SlotIndex(type)].pending;
}

size_t GetWriterListSize() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.writerMutex);
  return s.writerList.size();
}

void SetBackOffForTesting(uint32_t ms) { S().backOffMs.store(ms ? ms : kBackOffMs); }

size_t GetDownloadThreadCountForTesting() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.threadsMutex);
  return s.downloadThreads.size();
}

}  // namespace DownloadQueue
