// ContentDownload.h: the driver of the planet-data download. It keeps the
// package archives of the dynamic-content folder in line with the file
// descriptors of the archive manager: the content index (what each package
// needs, what is missing or damaged, which entries must go, which can be
// copied locally), the run of the "Content Download Thread", the compaction
// and repair of archives, and two size queries.
//
// Threads: the UI thread initialises and shuts down, workers run the
// compaction and repair bodies and start runs, the "FileCollector" thread
// queries the index, and the download write thread completes files. Every
// function may be called from any of them. Lock order: maintenance -> index
// -> archive manager -> archive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "update/ContentDownloadTypes.h"
#include "update/ThreadJob.h"

namespace Kel::ContentDownload {

// The package every installation needs, whatever the planet selection.
inline constexpr uint16_t kBasePackageId = 9999;

// Loads the descriptors and the planet list, starts the file collector and
// the download threads (only when not yet initialised), then stores the
// planet selection (skipped while the planet list is empty, so a missing
// list never wipes a stored selection).
void Initialize();
// Stops and joins the download threads and the file collector; a later
// Initialize starts afresh.
void Shutdown();
bool IsInitialized();

// Scans every package archive and rebuilds the index. Entries named in
// "corrupt_files.lst" are listed for removal from every archive holding them.
// Entries no descriptor names are listed for removal only when every
// descriptor file was read: a descriptor file that cannot be read or is
// damaged makes it throw FileException naming the file, before anything is
// listed; with no descriptor at all no entry counts as foreign. So do the
// compaction and the repair.
void RebuildIndex();
// Whatever removes entries that no descriptor names must first know that
// every descriptor file was read: one that could not be would make every
// entry it names look foreign. Throws FileException naming the first file
// not read whole; false when there is no descriptor at all (no planet data
// installed, or its descriptors gone), when no entry counts as foreign.
bool RequireWholeDescriptors();
// The next query rebuilds the index.
void InvalidateIndex();
bool IsIndexBuilt();

// The pending files of these packages; rebuilds the index when it is not built.
UpdatedFileSet GetPendingFiles(const std::set<uint16_t>& packageIds);
// Adds the base package and every package "ReqPlanetList" demands.
void AddMandatoryPackages(std::set<uint16_t>& ids);

// Starts a run over `files` on the "Content Download Thread". Null when the
// files, the local copies and the removals are all empty. Throws
// Kel::Exception("") while the previous run's thread is still running.
std::shared_ptr<ThreadJob> StartDownloadThread(const UpdatedFileSet& files);
bool IsDownloadThreadRunning();
// Aborts the current run (slot 1 of the download queue).
void AbortDownloadRun();
// The body of the content thread: local copies, removals, then one download
// request per file; finishes the job when everything was written.
void RunDownload(UpdatedFileSet files, std::shared_ptr<ThreadJob> job);
// Performs the listed local copies, erasing each once done. Stops at an
// abort; the remaining copies stay listed. A copy whose source has gone is
// skipped (its file is downloaded after the next rebuild).
void ApplyPendingTransfers(const std::shared_ptr<ThreadJob>& job);
// Deletes the listed entries; one that cannot be deleted stays for the next rebuild.
void ApplyPendingRemovals();
// Deletes the "*.repair" leftovers of the dynamic-content folder; one that
// cannot be deleted is skipped.
void RemoveRepairFiles();

// Compaction: removes entries no package needs and duplicates, defragments
// archives whose free gaps reach kDefragmentThreshold. Finishes the job
// unless it was aborted. Archive errors pass to the caller.
void CleanupPaks(std::shared_ptr<ThreadJob> job);
inline constexpr uint64_t kDefragmentThreshold = 10000000;
// Verifies and repairs one archive; invalidates the index when it changed.
void RepairArchive(std::shared_ptr<ThreadJob> job, const std::string& path);

// Bytes all described files occupy in package archives (directory record,
// local header and stored bytes of each).
uint64_t GetTotalArchiveSize();

// Asks the file collector about one package; `callback` later runs on the
// collector thread with (valid, total stored bytes, stored bytes missing).
void QueryPackageStatus(const uint16_t& packageId, std::function<void(bool, uint64_t, uint64_t)> callback);

// Test-only: forgets the index, the outstanding corrupt names and the content
// thread (after Shutdown, before the descriptors are forgotten).
void ResetForTesting();
// Test-only: the index's transfers and removals, as counts.
size_t GetPendingTransferCountForTesting();
size_t GetPendingRemovalCountForTesting();

}  // namespace Kel::ContentDownload
