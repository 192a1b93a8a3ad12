// ClientUpdate.h: the first half of a client update, on the update manager's
// one-thread pool: fetch "client_files.xml", compare every listed file with
// the installed one by size and SHA-1, make the temporary folders, check the
// free disk space and download the zip copies of the changed files.
//
// Each update has its own run record (abort flag, outstanding downloads,
// progress object, shares) so that a late job of an earlier update can
// neither clear a newer update's abort nor post for it. Whatever happens
// (abort, a failed download, an exception of any kind, a queue emptied
// before the procedure ran) exactly one result reaches the main dialog as
// kMsgClientUpdateResult with the code of UpdateException.h.
//
// What happens to the downloaded copies (extraction, the updater program) and
// the purge of stale package descriptors are steps installed from outside;
// without an install step a download that succeeded ends with code 6, since
// nothing was applied.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/DownloadProgress.h"
#include "update/FileList.h"

class HttpSessionPool;
class KelThreadPool;

namespace Kel {
class ThreadJob;
}

namespace Kel::Sys {
class FolderLock;
}

namespace Kel::UpdateManager {

inline constexpr const char* kFileListName = "client_files.xml";
inline constexpr const char* kOwnExecutableName = "Trailgate.exe";
inline constexpr const char* kDescriptorPattern = R"(^program_data\\file_descs\\.*\.xbc$)";
inline constexpr uint64_t kFetchProgress = 10000;
inline constexpr uint32_t kSha1ChunkSize = 65536;
inline constexpr uint32_t kResultPauseMs = 1000;
inline constexpr uint32_t kStringDiskSpace = 1262;
inline constexpr uint32_t kStringDownloadError = 1117;

// Answers of the error dialog.
inline constexpr int kDialogTryAgain = 1;
inline constexpr int kDialogCancel = 2;

struct TempFolderSet {
  std::string root;      // "" until made
  std::string download;  // root + "download"
  std::string update;    // root + "update"
  std::string base;      // the client's folder
  // Held on root while the update uses it; the kernel drops it with this
  // process, however it ends.
  std::shared_ptr<Kel::Sys::FolderLock> lock = nullptr;
};

// Progress and abort state of one update; shared by its procedure, its
// download jobs and their callback.
struct UpdateRun {
  std::shared_ptr<Kel::ThreadJob> job;
  std::shared_ptr<Kel::DownloadProgress> progress;
  std::string clientFolder;  // "" is the current folder
  uint64_t updaterShare = 0; // U
  uint64_t fileShare = 0;    // S
  TempFolderSet folders;
  FileList changes;
  std::vector<FileEntry> descriptors;
  // The downloads' kept-alive connections; closed when the result is posted.
  std::shared_ptr<HttpSessionPool> sessions;
  uint32_t codeCandidate = 0;

  // Guarded by the update manager's lock.
  bool aborted = false;
  uint32_t outstanding = 0;  // download jobs not yet done
  bool finished = false;     // the result was posted

  bool IsAborted() const;
};

// What a successful download hands on: the run, with the zip copies below
// folders.download. Returns the update's result code.
using InstallStep = std::function<uint32_t(UpdateRun& run)>;
// Removes the package descriptors on disk that `descriptors` does not name;
// false when that failed. Used when no file changed.
using PurgeStep = std::function<bool(const std::vector<FileEntry>& descriptors)>;
// A modal error dialog: a string resource (its "%s" gets `text`) and flags
// (1: no "Try again"). Returns kDialogTryAgain or kDialogCancel. Called on
// the update's thread.
using ErrorDialogHandler = std::function<int(uint32_t stringId, const std::string& text, uint32_t flags)>;

void SetInstallStep(InstallStep step);
void SetPurgeStep(PurgeStep step);
// Returns the handler replaced. Without one the text goes to a message box
// and the answer is Cancel, so no question can loop unattended.
ErrorDialogHandler SetErrorDialogHandler(ErrorDialogHandler handler);
// Shows the error dialog through the installed handler (see above).
int AskErrorDialog(uint32_t stringId, const std::string& text, uint32_t flags);

// Update start: current operation 1, a new run, the procedure posted to the
// update manager's pool. Returns at once.
void StartClientUpdate(std::shared_ptr<Kel::ThreadJob> job);
// The user's abort: the current run's flag set, the queue emptied; a running
// download stops at its next check. The update still posts its result (2).
void StopClientUpdate();
// The current run's abort flag; false when no update ran yet.
bool IsClientUpdateAborted();

// The parts of the procedure, each usable on its own.
// The list from "web.update.list" (default "web.update.url") +
// "client_files.xml"; a fetch, address or parse failure throws code 3.
FileList FetchFileList();
// The entries that need an update, in list order; sets every entry's missing
// flag, the run's shares and progress totals. Empty when the run was aborted
// during the walk. A file that cannot be looked up for another reason than
// its absence throws code 7; one that cannot be read is a change. The files
// are looked at and hashed on several threads; the progress still advances in
// list order, and an abort stops a file being hashed within one read.
FileList CompareFileList(const FileList& list, UpdateRun& run);
// True when a changed entry's file name is exactly "Trailgate.exe".
bool ContainsOwnExecutable(const FileList& changes);
// Throws code 7 when the folders cannot be made. The root is locked for this
// process until the set's last copy goes.
TempFolderSet MakeTempFolderSet(const std::string& clientFolder);
// Removes the update folders in `tempFolder` that launchers left when they
// ended during an update (killed, crashed): their locks went with them. A
// folder whose launcher still runs, or whose "update" folder an updater still
// reads, is locked and stays; so does anything not named like an update
// folder. Returns how many were removed. Each update starts with this.
uint32_t RemoveAbandonedTempFolders(const std::string& tempFolder);
// 0 when there is room (asking again while the user says "Try again"), 1
// when the user cancelled.
uint32_t CheckDiskSpace(const FileList& changes, const TempFolderSet& folders, const std::string& clientFolder);
// SHA-1 of the file in 64 KiB reads; code 7 when it cannot be opened or read.
Sha1Digest FileSha1(const std::string& path);

// Test-only hooks; each empty or 0 restores the product's behaviour.
void SetThreadPoolForTesting(KelThreadPool* pool);
void SetClientFolderForTesting(const std::string& folder);
void SetFreeDiskSpaceForTesting(std::function<uint64_t(const std::string& path)> freeBytes);
void SetResultPauseForTesting(uint32_t ms);
// Drops the current run and every installed step and hook.
void ResetClientUpdateForTesting();

}  // namespace Kel::UpdateManager
