/*
 * Keeps one content index in a never-freed singleton: for each package, the descriptors it needs,
 * plus the files still pending, the entries to remove and the local copies possible. RebuildLocked
 * fills these lists by scanning every package archive against the descriptors, and queries build
 * the index on demand through EnsureBuilt. A run on the content thread performs the local copies,
 * then the removals, then one download request per pending file; each written file leaves
 * `pending` through its request's callback. `maintenance` keeps a rebuild from running while
 * copies or removals are applied. `lock` is held only briefly, so archive work runs outside it.
 * Compaction and repair work on the archives directly; repair clears `built` when it changes an
 * archive.
 */
#include "update/ContentDownload.h"

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "config/AppFolders.h"
#include "core/DirectoryWalker.h"
#include "core/Exception.h"
#include "core/FatalStop.h"
#include "core/FilesAndPaths.h"
#include "core/KelThread.h"
#include "core/TextUtils.h"
#include "packages/DataFormat.h"
#include "packages/PackageNames.h"
#include "packages/Zip.h"
#include "packages/ZipDefragmenter.h"
#include "packages/ZipManager.h"
#include "platform/LastError.h"
#include "update/CorruptFileList.h"
#include "update/DownloadQueue.h"
#include "update/FileCollector.h"
#include "update/PlanetList.h"
#include "update/PlanetSelection.h"

namespace Kel::ContentDownload {

// Loads again first, so that a file mended since counts at once.
bool RequireWholeDescriptors() {
  // A reload happens only when the previous load failed or found no descriptor; a whole, non-empty
  // set is reused as loaded.
  if (ZipManager::GetFileDescFailure() || ZipManager::GetFileDescs().empty()) ZipManager::LoadFileDescs();
  if (const auto failure = ZipManager::GetFileDescFailure()) {
    Sys::SetLastError(failure->error);
    throw FileException(failure->path, true);
  }
  return !ZipManager::GetFileDescs().empty();
}

namespace {

constexpr uint32_t kThreadKind = 5;

using FileRef = std::reference_wrapper<const FileDescMap::value_type>;
// (archive path, entry name)
using EntryKey = std::pair<std::string, std::string>;

// All state of the content index and of the run thread: `maintenance` and `lock` cover the lists,
// `threadMutex` the content thread, `initMutex` the start and stop.
struct Index {
  // Held by a rebuild and by the local copies and removals of a run, so that
  // a rebuild never clears what a run is applying. Taken before `lock`.
  std::mutex maintenance;
  std::mutex lock;
  // Guarded by `lock`.
  std::map<uint16_t, std::vector<FileRef>> packageFiles;
  // Files still needed, one per descriptor that names a package; an entry's archive path is where
  // a bad copy sits, and is empty when no archive holds the file.
  UpdatedFileSet pending;
  // Entry name -> the archive to remove it from (the last one scanned).
  std::map<std::string, std::string> removals;
  // Entries named in the corrupt-files list, removed from every archive
  // that holds them.
  std::set<std::pair<std::string, std::string>> corruptRemovals;
  // (target archive, target name) -> (source archive, source name).
  std::map<EntryKey, EntryKey> transfers;
  // Names handed over by "corrupt_files.lst" and not yet removed everywhere.
  std::set<std::string> corruptNames;
  // Read without a lock by EnsureBuilt and IsIndexBuilt; cleared first in a rebuild, so a rebuild
  // that throws leaves it false.
  std::atomic<bool> built{false};

  std::mutex threadMutex;
  std::shared_ptr<KelThread> contentThread;

  std::mutex initMutex;
  bool initialized = false;
};

// Never destroyed: threads still running at exit may reach it.
Index& I() {
  static Index* index = new Index;
  return *index;
}

// Lookup key for `pending`. RebuildLocked reads the archive path of the entry such a lookup finds,
// so entries are matched by descriptor, not by this key's empty path.
UpdatedFile Probe(const FileDescMap::value_type& element) { return UpdatedFile(UpdatedFile::kMissing, "", element); }

// Both locks held.
void RebuildLocked(Index& index) {
  // Read inside the locks: the names join the outstanding set before the
  // file is emptied, so neither a concurrent rebuild nor a failing one loses them.
  const std::set<std::string> listed = CorruptFileList::Read();
  index.corruptNames.insert(listed.begin(), listed.end());

  index.built.store(false);
  index.packageFiles.clear();
  index.pending.clear();
  index.removals.clear();
  index.corruptRemovals.clear();
  index.transfers.clear();
  // May throw after the lists were cleared: the index then stays empty and unbuilt, while the
  // corrupt names read above are kept for the next attempt.
  const bool described = RequireWholeDescriptors();

  const FileDescMap& descs = ZipManager::GetFileDescs();
  std::vector<std::string> parts;
  for (const auto& element : descs) {
    SplitList(parts, element.second.packageIds, ',', true);
    // A descriptor with no package id is never pending, so the scan below lists any archive entry
    // of it for removal.
    if (parts.empty()) continue;
    index.pending.insert(Probe(element));
    std::set<uint16_t> ids;
    // The ids go through a set, so a descriptor that names one package twice is referenced once
    // under it.
    for (const std::string& part : parts) ids.insert(ParsePackageId(part));
    for (uint16_t id : ids) index.packageFiles[id].push_back(std::cref(element));
  }

  // (CRC-32, stored size, data format) -> (archive, entry name). The format is
  // part of the key: a copy in another format must be converted, never copied
  // as it is.
  std::map<std::tuple<uint32_t, uint32_t, uint16_t>, EntryKey> local;
  std::set<std::string> corruptSeen;
  std::vector<std::string> paks;
  AppFolders::ListPakFiles(paks);
  for (const std::string& pak : paks) {
    std::vector<Zip::Entry> entries;
    {
      std::shared_ptr<Zip> zip = ZipManager::GetZip(pak, Zip::Repair | Zip::Check);
      entries = zip->ListEntries();
    }
    for (const Zip::Entry& entry : entries) {
      if (index.corruptNames.count(entry.name) != 0) {
        // Never a copy source: its bytes are known to be bad.
        index.corruptRemovals.insert({entry.name, pak});
        corruptSeen.insert(entry.name);
        continue;
      }
      // Set before the descriptor check, so foreign and duplicate entries can also be copy
      // sources; for equal keys the last archive scanned wins.
      local[{entry.crc32, entry.compressedSize, entry.method}] = {pak, entry.name};
      const auto found = descs.find(entry.name);
      if (found == descs.end()) {
        // Without a whole descriptor set (`described` false), an entry no descriptor names is
        // kept.
        if (described) index.removals[entry.name] = pak;
        continue;
      }
      const auto pending = index.pending.find(Probe(*found));
      // Not pending means that no package needs the file or that an earlier archive holds it in
      // place. A non-empty path means an earlier archive holds a bad copy. Either way this entry
      // goes.
      if (pending == index.pending.end() || !pending->archivePath.empty()) {
        index.removals[entry.name] = pak;
        continue;
      }
      index.pending.erase(pending);
      const FileDesc& desc = found->second;
      const bool sameContent = entry.crc32 == desc.crc32 && entry.uncompressedSize == desc.size;
      // Example: same CRC-32 and size but another stored size or format gives kConvert in this
      // archive. A different CRC-32 or size gives kMissing, which still names this archive as the
      // place of the bad copy.
      const bool inPlace = sameContent && entry.compressedSize == desc.storedSize &&
                           entry.method == GetDataFormat(desc.compressed, desc.cipherKind);
      if (!inPlace) {
        index.pending.insert(
            UpdatedFile(sameContent ? UpdatedFile::kConvert : UpdatedFile::kMissing, pak, *found));
      }
    }
  }
  // A listed name no archive holds any more needs nothing.
  for (auto it = index.corruptNames.begin(); it != index.corruptNames.end();) {
    it = corruptSeen.count(*it) ? std::next(it) : index.corruptNames.erase(it);
  }

  // A pending file whose CRC-32, stored size and format match a scanned entry becomes a local copy
  // into its archive path (empty when no archive holds it) and leaves `pending`.
  for (auto it = index.pending.begin(); it != index.pending.end();) {
    const FileDesc& desc = it->Desc();
    const auto source = local.find({desc.crc32, desc.storedSize, GetDataFormat(desc.compressed, desc.cipherKind)});
    if (source == local.end()) {
      ++it;
      continue;
    }
    index.transfers[{it->archivePath, it->Path()}] = source->second;
    it = index.pending.erase(it);
  }

  RemoveRepairFiles();
  index.built.store(true);
}

void EnsureBuilt(Index& index) {
  // Fast path without locks. The check is repeated under both locks, so two callers arriving
  // together build only once.
  if (index.built.load()) return;
  std::lock_guard<std::mutex> maintenance(index.maintenance);
  std::lock_guard<std::mutex> guard(index.lock);
  if (!index.built.load()) RebuildLocked(index);
}

class JobControl : public ZipJobControl {
 public:
  // Keeps a reference to the caller's pointer, not a copy, so it must not outlive that pointer.
  explicit JobControl(const std::shared_ptr<ThreadJob>& job) : job_(job) {}
  bool IsAborted() override { return job_->IsAborted(); }
  void AddProgress(uint64_t bytes) override { job_->GetProgress()->Add(bytes); }

 private:
  const std::shared_ptr<ThreadJob>& job_;
};

}  // namespace

void Initialize() {
  Index& index = I();
  std::lock_guard<std::mutex> guard(index.initMutex);
  // Only the first call after start-up or Shutdown loads data and starts threads; every call
  // stores the selection again.
  if (!index.initialized) {
    const std::string programData = AppFolders::GetProgramDataFolder();
    ZipManager::SetDirectory(programData);
    LoadPlanetList(programData + "planet_list.xbc");
    FileCollector::Start();
    DownloadQueue::StartThreads();
    index.initialized = true;
  }
  // Without a planet list the choice would come out empty and wipe the
  // stored one.
  if (!GetPlanetList().empty()) SavePlanetSelection(SelectPlanets());
}

void Shutdown() {
  Index& index = I();
  std::lock_guard<std::mutex> guard(index.initMutex);
  DownloadQueue::StopThreads();
  FileCollector::Stop();
  index.initialized = false;
}

bool IsInitialized() {
  Index& index = I();
  std::lock_guard<std::mutex> guard(index.initMutex);
  return index.initialized;
}

void RebuildIndex() {
  Index& index = I();
  std::lock_guard<std::mutex> maintenance(index.maintenance);
  // Unlike EnsureBuilt, this rebuilds even when the index is built, once running copies or
  // removals release `maintenance`.
  std::lock_guard<std::mutex> guard(index.lock);
  RebuildLocked(index);
}

// Only the flag changes; the lists stay as they are until EnsureBuilt rebuilds them.
void InvalidateIndex() { I().built.store(false); }

bool IsIndexBuilt() { return I().built.load(); }

UpdatedFileSet GetPendingFiles(const std::set<uint16_t>& packageIds) {
  Index& index = I();
  // May throw FileException from the rebuild. The result is returned by value, so it stays
  // unchanged while the index changes.
  EnsureBuilt(index);
  UpdatedFileSet result;
  std::lock_guard<std::mutex> guard(index.lock);
  for (uint16_t id : packageIds) {
    const auto files = index.packageFiles.find(id);
    if (files == index.packageFiles.end()) continue;
    for (const FileRef& file : files->second) {
      const auto pending = index.pending.find(Probe(file.get()));
      if (pending != index.pending.end()) result.insert(*pending);
    }
  }
  return result;
}

void AddMandatoryPackages(std::set<uint16_t>& ids) {
  ids.insert(kBasePackageId);
  for (uint16_t id : GetRequiredPackages()) ids.insert(id);
}

std::shared_ptr<ThreadJob> StartDownloadThread(const UpdatedFileSet& files) {
  Index& index = I();
  {
    std::lock_guard<std::mutex> guard(index.lock);
    if (files.empty() && index.transfers.empty() && index.removals.empty() && index.corruptRemovals.empty()) {
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> guard(index.threadMutex);
  // A finished thread object is simply replaced; only a running one refuses a new run.
  if (index.contentThread && index.contentThread->IsRunning()) throw Exception("");
  auto job = std::make_shared<ThreadJob>();
  // The body lets go of the job when it ends, so job and thread do not keep
  // each other alive.
  auto holder = std::make_shared<std::shared_ptr<ThreadJob>>(job);
  auto thread = std::make_shared<KelThread>(
      [holder, files] {
        std::shared_ptr<ThreadJob> own = std::move(*holder);
        RunDownload(files, own);
      },
      "Content Download Thread", kThreadKind, true);
  // Stored before Resume, so IsDownloadThreadRunning and the next start see this thread.
  index.contentThread = thread;
  job->SetThread(thread);
  thread->Resume();
  return job;
}

bool IsDownloadThreadRunning() {
  Index& index = I();
  std::lock_guard<std::mutex> guard(index.threadMutex);
  return index.contentThread && index.contentThread->IsRunning();
}

void AbortDownloadRun() { DownloadQueue::AbortType(Type::Background); }

void RunDownload(UpdatedFileSet files, std::shared_ptr<ThreadJob> job) {
  if (!job) KEL_FATAL_STOP("");
  DownloadQueue::StartRun(Type::Background, job);
  struct EndRun {
    // EndRun runs in the destructor, so every way out of this body (abort, return or exception)
    // closes the run StartRun opened.
    const std::shared_ptr<ThreadJob>& job;
    ~EndRun() { DownloadQueue::EndRun(Type::Background, job); }
  } endRun{job};
  // Copies first: an entry that is both a copy source and to be removed is
  // copied before it goes. An abort among the copies keeps the removals.
  ApplyPendingTransfers(job);
  if (job->IsAborted()) return;
  ApplyPendingRemovals();
  for (const UpdatedFile& file : files) {
    if (job->IsAborted()) return;
    DownloadRequest request(file.kind, file.archivePath, file.file.get());
    request.type = Type::Background;
    request.job = job;
    // The callback keeps only the descriptor element's address, so that element must stay in the
    // descriptor map until the request is done.
    const FileDescMap::value_type* element = &file.file.get();
    request.onDone = [element](bool written) {
      if (!written) return;
      Index& index = I();
      std::lock_guard<std::mutex> guard(index.lock);
      // Only a written file leaves `pending`; a failed one stays there for the next run.
      index.pending.erase(Probe(*element));
    };
    DownloadQueue::Enqueue(request);
  }
  DownloadQueue::WaitForType(Type::Background);
  // Threads stopped under the run dropped its requests: not finished.
  if (!job->IsAborted() && DownloadQueue::AreThreadsRunning()) job->SetFinished();
}

void ApplyPendingTransfers(const std::shared_ptr<ThreadJob>& job) {
  if (!job) KEL_FATAL_STOP("");
  Index& index = I();
  // Held across all copies, so a rebuild waits instead of clearing the list midway; `lock` is
  // taken only per step, so queries go on during copying.
  std::lock_guard<std::mutex> maintenance(index.maintenance);
  ZipManager::ZipCacheScope scope;
  while (!job->IsAborted()) {
    EntryKey target;
    EntryKey source;
    {
      std::lock_guard<std::mutex> guard(index.lock);
      if (index.transfers.empty()) break;
      target = index.transfers.begin()->first;
      source = index.transfers.begin()->second;
    }
    bool copied = false;
    try {
      std::shared_ptr<Zip> from = ZipManager::GetZip(source.first, 0);
      const std::optional<Zip::Entry> entry = from->FindEntry(source.second);
      if (entry) {
        std::string targetPath = target.first;
        // An empty target means no archive holds the file yet, so an archive is chosen from the
        // entry name and its stored size.
        if (targetPath.empty()) targetPath = AppFolders::SelectPakForWrite(target.second, entry->compressedSize);
        std::shared_ptr<Zip> to = ZipManager::GetZip(targetPath, Zip::Write);
        to->CopyEntry(*from, *entry, target.second);
        copied = true;
      }
    } catch (...) {
    }
    std::lock_guard<std::mutex> guard(index.lock);
    // Erased whether or not the copy worked, so a failing copy is tried once per run, not
    // endlessly.
    index.transfers.erase(target);
    // The source has gone: the next rebuild finds the file missing and a
    // later run downloads it.
    if (!copied) index.built.store(false);
  }
}

void ApplyPendingRemovals() {
  Index& index = I();
  std::lock_guard<std::mutex> maintenance(index.maintenance);
  std::map<std::string, std::string> removals;
  std::set<std::pair<std::string, std::string>> corrupt;
  {
    std::lock_guard<std::mutex> guard(index.lock);
    // Swapping empties the index's lists at once; a later rebuild lists again whatever is still on
    // disk.
    removals.swap(index.removals);
    corrupt.swap(index.corruptRemovals);
  }
  auto remove = [](const std::string& archive, const std::string& name) {
    try {
      std::shared_ptr<Zip> zip = ZipManager::GetZip(archive, Zip::Write);
      try {
        zip->RemoveEntry(name);
      } catch (const Exception&) {
        // A removal that throws still counts as done when the entry is gone from the archive
        // afterwards.
        return !zip->FindEntry(name).has_value();
      }
      return true;
    } catch (...) {
      return false;
    }
  };
  std::set<std::string> failedCorrupt;
  {
    ZipManager::ZipCacheScope scope;
    // The results of ordinary removals are ignored: an entry still present is found foreign again
    // by the next rebuild.
    for (const auto& [name, archive] : removals) remove(archive, name);
    for (const auto& [name, archive] : corrupt) {
      if (!remove(archive, name)) failedCorrupt.insert(name);
    }
  }
  std::lock_guard<std::mutex> guard(index.lock);
  for (const auto& item : corrupt) {
    // Failures are kept by name: a name removed from one archive but not from another stays
    // outstanding, so the next rebuild lists the archive that still holds it.
    if (failedCorrupt.count(item.first) == 0) index.corruptNames.erase(item.first);
  }
}

void RemoveRepairFiles() {
  DirectoryWalker walker(AppFolders::GetDynamicContentFolder(), "*.repair");
  for (const std::string& path : walker.CollectFiles(false)) {
    // One that cannot be deleted must not keep the index from being built.
    TryRemoveFile(path);
  }
}

void CleanupPaks(std::shared_ptr<ThreadJob> job) {
  if (!job) KEL_FATAL_STOP("");
  // With no descriptors nothing counts as foreign, so no archive is touched; damaged descriptors
  // throw before any removal.
  if (!RequireWholeDescriptors()) {
    job->SetFinished();
    return;
  }
  const std::shared_ptr<DownloadProgress> progress = job->GetProgress();
  std::vector<std::pair<std::string, uint64_t>> paks;
  DirectoryWalker walker(AppFolders::GetDynamicContentFolder(), "*.pak");
  for (const std::string& path : walker.CollectFiles(false)) {
    const uint64_t size = QueryFileSize(path);
    paks.emplace_back(path, size);
    // Every size goes into the total before any archive is processed, so the progress has its full
    // range from the start.
    progress->AddTotal(size);
  }
  // A copy, because erasing a name at its first entry marks every later entry of that name as a
  // duplicate. Example: "x" is in a.pak and b.pak; a.pak's entry is kept if a package needs it,
  // b.pak's entry is removed.
  FileDescMap descs = ZipManager::GetFileDescs();
  JobControl control(job);
  for (const auto& [path, size] : paks) {
    // An abort returns without SetFinished.
    if (job->IsAborted()) return;
    std::shared_ptr<Zip> zip = ZipManager::GetZip(path, Zip::Repair | Zip::Write);
    for (const Zip::Entry& entry : zip->ListEntries()) {
      const auto found = descs.find(entry.name);
      if (found == descs.end() || found->second.packageIds.empty()) zip->RemoveEntry(entry.name);
      // Later entries of this name, here or in a later archive, are duplicates.
      if (found != descs.end()) descs.erase(found);
    }
    if (zip->IsFragmented(kDefragmentThreshold)) {
      const uint64_t done = progress->GetDone();
      zip->Defragment(&control);
      // Defragment reports progress through `control`. The done count is then reset to its earlier
      // value plus this archive's size. Example: done 100, size 50 and 70 reported during
      // defragmentation gives 150.
      progress->SetDone(done + size);
    } else {
      progress->Add(size);
    }
  }
  job->SetFinished();
}

void RepairArchive(std::shared_ptr<ThreadJob> job, const std::string& path) {
  if (!job) KEL_FATAL_STOP("");
  {
    std::shared_ptr<Zip> zip = ZipManager::GetZip(path, Zip::Repair | Zip::Write | Zip::Check);
    zip->Verify(Zip::VerifyLocalHeaders | Zip::VerifyRepair);
    // The check against the descriptors drops every entry none names.
    if (!zip->IsModified() && RequireWholeDescriptors()) {
      // Runs only when the first pass changed nothing; after a repair, the descriptor check waits
      // for a later call.
      zip->Verify(Zip::VerifyLocalHeaders | Zip::VerifyRepair | Zip::VerifyDescs);
    }
    if (zip->IsModified()) InvalidateIndex();
  }
  // The archive is released before the job is finished; an exception above leaves the job
  // unfinished.
  job->SetFinished();
}

uint64_t GetTotalArchiveSize() {
  uint64_t total = 0;
  for (const auto& [path, desc] : ZipManager::GetFileDescs()) {
    // Zip layout: a central directory header is 46 bytes plus the name and a local header is 30
    // bytes plus the name; extra fields are not counted. Example: a 7-character name stored in
    // 1000 bytes counts 53 + 37 + 1000 = 1090.
    total += (46 + path.size()) + (30 + path.size()) + desc.storedSize;
  }
  return total;
}

void QueryPackageStatus(const uint16_t& packageId, std::function<void(bool, uint64_t, uint64_t)> callback) {
  DownloadParameters parameters{{packageId}};
  FileCollector::Request(parameters.packages, [parameters, callback](bool ok, const UpdatedFileSet& files) {
    uint64_t total = 0;
    uint64_t missing = 0;
    if (ok) {
      // Missing bytes come from the collector's answer and total bytes from the index under
      // `lock`; with `ok` false both are 0.
      for (const UpdatedFile& file : files) missing += file.Desc().storedSize;
      Index& index = I();
      std::lock_guard<std::mutex> guard(index.lock);
      for (uint16_t id : parameters.packages) {
        const auto list = index.packageFiles.find(id);
        if (list == index.packageFiles.end()) continue;
        for (const FileRef& file : list->second) total += file.get().second.storedSize;
      }
    }
    if (callback) callback(ok, total, missing);
  });
}

void ResetForTesting() {
  Index& index = I();
  {
    std::lock_guard<std::mutex> guard(index.threadMutex);
    // Only the pointer is dropped; a thread still running is not stopped here.
    index.contentThread.reset();
  }
  std::lock_guard<std::mutex> maintenance(index.maintenance);
  std::lock_guard<std::mutex> guard(index.lock);
  index.built.store(false);
  index.packageFiles.clear();
  index.pending.clear();
  index.removals.clear();
  index.corruptRemovals.clear();
  index.transfers.clear();
  // Unlike a rebuild, this also forgets the outstanding corrupt names.
  index.corruptNames.clear();
}

size_t GetPendingTransferCountForTesting() {
  Index& index = I();
  std::lock_guard<std::mutex> guard(index.lock);
  return index.transfers.size();
}

size_t GetPendingRemovalCountForTesting() {
  Index& index = I();
  std::lock_guard<std::mutex> guard(index.lock);
  return index.removals.size() + index.corruptRemovals.size();
}

}  // namespace Kel::ContentDownload
