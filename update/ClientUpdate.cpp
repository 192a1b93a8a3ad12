#include "update/ClientUpdate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <regex>
#include <system_error>
#include <thread>
#include <utility>

#include "config/LangString.h"
#include "config/OptionKeys.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "core/FatalStop.h"
#include "core/FilesAndPaths.h"
#include "core/KelCryptSHA1.h"
#include "core/KelRunnable.h"
#include "core/KelThreadPool.h"
#include "core/KelURI.h"
#include "core/SystemInfo.h"
#include "core/TextUtils.h"
#include "net/DownloadManager.h"
#include "net/HttpRequest.h"
#include "net/HttpSessionPool.h"
#include "net/KelDownloadJob.h"
#include "platform/CaseResolver.h"
#include "platform/FileSystem.h"
#include "platform/FolderLock.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "update/BackgroundStatus.h"
#include "update/MainWindowLink.h"
#include "update/ThreadJob.h"
#include "update/UpdateException.h"
#include "update/UpdateManager.h"

namespace Kel::UpdateManager {
namespace {

constexpr uint64_t kMaxBytes = std::numeric_limits<uint64_t>::max();
constexpr int kFolderNameAttempts = 8;

uint64_t AddCapped(uint64_t a, uint64_t b) { return a > kMaxBytes - b ? kMaxBytes : a + b; }
uint64_t TimesThreeCapped(uint64_t a) { return a > kMaxBytes / 3 ? kMaxBytes : a * 3; }

class DownloadCallback;

struct ClientUpdateState {
  // Guarded by the update manager's lock.
  std::shared_ptr<UpdateRun> current;
  std::shared_ptr<DownloadCallback> callback;
  // Set while no update runs.
  InstallStep install;
  PurgeStep purge;
  ErrorDialogHandler dialog;
  KelThreadPool* testPool = nullptr;
  std::string testClientFolder;
  bool hasTestClientFolder = false;
  std::function<uint64_t(const std::string&)> testFreeBytes;
  uint32_t resultPauseMs = kResultPauseMs;
};

ClientUpdateState& State() {
  static ClientUpdateState* state = new ClientUpdateState;  // never destroyed: pool jobs may outlive statics
  return *state;
}

KelThreadPool* Pool() {
  ClientUpdateState& s = State();
  return s.testPool != nullptr ? s.testPool : GetThreadPool();
}

int ShowErrorDialog(uint32_t stringId, const std::string& text, uint32_t flags) {
  ErrorDialogHandler handler;
  {
    NamedLockGuard guard(GetLock());
    handler = State().dialog;
  }
  if (handler) return handler(stringId, text, flags);
  std::string body = LoadLangString(stringId);
  const size_t mark = body.find("%s");
  if (mark != std::string::npos) body.replace(mark, 2, text);
  Kel::Sys::ShowMessageBox(body, "", Kel::Sys::kMessageBoxOk);
  return kDialogCancel;
}

uint64_t FreeBytes(const std::string& path) {
  const auto& hook = State().testFreeBytes;
  return hook ? hook(path) : GetFreeDiskSpace(path);
}

// Sets the run's abort flag and drops what is queued; one small job is queued
// behind so that the update still ends with a result when the dropped jobs
// were the ones that would have posted it.
void AbortRun(const std::shared_ptr<UpdateRun>& run);

// Every road to the main dialog passes here; only the first call of a run
// posts.
void PostResult(const std::shared_ptr<UpdateRun>& run, uint32_t code) {
  if (code > kResultInternal) KEL_FATAL_STOP("");
  {
    NamedLockGuard guard(GetLock());
    if (run->finished) return;
    run->finished = true;
    // A superseded run must not end the operation of the one that replaced it.
    if (State().current == run) SetCurrentOperation(kOperationNone);
  }
  if (IsSuccessLikeResult(code)) {
    Kel::Sys::SleepMilliseconds(State().resultPauseMs);
    if (run->job) run->job->SetFinished();
  }
  PostToMainWindow(kMsgClientUpdateResult, code, 0);
  if (run->sessions) run->sessions->Clear();
  if (!run->folders.root.empty()) RemovePath(run->folders.root, true);
  run->folders.lock.reset();
}

uint32_t CodeOfCurrentException() {
  try {
    throw;
  } catch (const UpdateException& e) {
    return e.GetCode();
  } catch (const std::exception&) {
    return kResultInternal;
  }
}

// After the downloads: code 2 when they failed or the run was aborted, else
// what the install step gives.
void FinishDownloads(const std::shared_ptr<UpdateRun>& run, bool failed) {
  {
    NamedLockGuard guard(GetLock());
    if (run->finished) return;
  }
  uint32_t code = kResultAborted;
  if (!failed && !run->IsAborted()) {
    InstallStep install;
    {
      NamedLockGuard guard(GetLock());
      install = State().install;
    }
    try {
      code = install ? install(*run) : kResultApplyFailed;
    } catch (...) {
      code = CodeOfCurrentException();
    }
  }
  PostResult(run, code);
}

void AbortRun(const std::shared_ptr<UpdateRun>& run) {
  NamedLockGuard guard(GetLock());
  run->aborted = true;
  if (KelThreadPool* pool = Pool()) {
    pool->Clear();
    pool->Post([run] { FinishDownloads(run, true); });
  }
}

class DownloadCallback : public KelDownloadJob::ICallback {
 public:
  explicit DownloadCallback(std::shared_ptr<UpdateRun> run) : run_(std::move(run)) {}
  virtual ~DownloadCallback() = default;

  void OnJobDone(const KelDownloadJob::Target&, bool failed) override {
    run_->progress->Add(run_->fileShare);
    bool last = false;
    {
      NamedLockGuard guard(GetLock());
      if (run_->outstanding > 0) --run_->outstanding;
      last = run_->outstanding == 0;
    }
    // A failed or aborted job ends the update behind whatever is running now,
    // so that an exception the job still lets through can give its own code.
    if (failed || run_->IsAborted()) {
      AbortRun(run_);
    } else if (last) {
      FinishDownloads(run_, false);
    }
  }

  bool OnFailed(const KelDownloadJob::Target& target, const std::string& message) override {
    BackgroundStatus::SetFailed();
    std::string text = "Failed downloading: " + target.displayName;
    if (!message.empty()) text += "\r\n\r\n" + message;
    Version wininet;
    if (GetWinInetVersion(wininet) && wininet < Version(7, 0, 0, 0)) text += "\r\n\r\n" + LoadLangString(142);
    ShowErrorDialog(kStringDownloadError, text, 1);
    AbortRun(run_);
    return false;
  }

  void SetStatusText(const std::string& text) override { BackgroundStatus::SetStatusText(text); }

  void AddProgress(uint64_t bytes) override {
    run_->progress->Add(bytes);
    run_->progress->AddSecondaryDone(bytes);
  }

  void NotifyState(int) override {}

  bool IsAborted() override { return run_->IsAborted(); }

 private:
  std::shared_ptr<UpdateRun> run_;
};

// Runs one download job and keeps the callback alive while it does. An
// exception the job lets through would otherwise be dropped by the pool, or
// end the process; the update is ended instead.
class DownloadRunnable : public KelRunnable {
 public:
  DownloadRunnable(std::shared_ptr<DownloadCallback> callback, std::shared_ptr<UpdateRun> run,
                   std::unique_ptr<KelDownloadJob> job)
      : callback_(std::move(callback)), run_(std::move(run)), job_(std::move(job)) {}

  void Run() override {
    try {
      job_->Run();
    } catch (const std::exception&) {
      AbortRun(run_);
      PostResult(run_, kResultInternal);
    }
  }

 private:
  std::shared_ptr<DownloadCallback> callback_;
  std::shared_ptr<UpdateRun> run_;
  std::unique_ptr<KelDownloadJob> job_;
};

std::string LocalPath(const std::string& clientFolder, const FileEntry& entry) {
  return JoinPath(clientFolder, entry.GetNativePath());
}

// Queues one job per changed file; nothing is queued once the run is aborted.
void DownloadAll(const std::shared_ptr<UpdateRun>& run, const std::shared_ptr<DownloadCallback>& callback) {
  const std::vector<DownloadManager::DownloadServer> mirrors = DownloadManager::GetServers();
  // A job with no mirror cannot try anything.
  if (mirrors.empty()) throw UpdateException(kResultDownloadFailed);
  // The jobs run one after another on the update's thread: one connection
  // serves them all.
  run->sessions = std::make_shared<HttpSessionPool>();
  std::vector<std::unique_ptr<KelRunnable>> jobs;
  for (const FileEntry& entry : run->changes.entries) {
    const DownloadItem item(entry);
    KelDownloadJob::Target target;
    target.path = item.cachedZipPath;
    target.expectedSize = item.size;
    target.expectedSha1 = item.digest;
    target.displayName = item.displayName;
    auto job = std::make_unique<KelDownloadJob>(mirrors, target, run->folders.download, callback.get(), true);
    job->SetSessionPool(run->sessions);
    jobs.push_back(std::make_unique<DownloadRunnable>(callback, run, std::move(job)));
  }
  // Under the lock an abort either comes first (nothing is queued) or empties
  // the whole queue behind us.
  {
    NamedLockGuard guard(GetLock());
    if (!run->aborted) {
      run->outstanding = static_cast<uint32_t>(jobs.size());
      KelThreadPool* pool = Pool();
      for (auto& job : jobs) pool->Post(std::move(job));
      return;
    }
  }
  PostResult(run, kResultAborted);
}

void RunProcedure(const std::shared_ptr<UpdateRun>& run) {
  uint32_t code = kResultDone;
  try {
    // What earlier launchers left is cleared first; the update does not
    // depend on it.
    RemoveAbandonedTempFolders(GetTempFolder());
  } catch (const std::exception&) {
  }
  try {
    BackgroundStatus::SetProgress(run->progress);
    BackgroundStatus::SetShowDetails(false);
    const FileList list = FetchFileList();
    run->descriptors = FilterEntries(list, std::regex(kDescriptorPattern));
    run->changes = CompareFileList(list, *run);
    if (run->IsAborted()) {
      code = kResultAborted;
    } else {
      run->codeCandidate = ContainsOwnExecutable(run->changes) ? kResultDoneRestart : kResultDone;
      if (!run->changes.entries.empty()) {
        run->folders = MakeTempFolderSet(run->clientFolder);
        if (CheckDiskSpace(run->changes, run->folders, run->clientFolder) != 0) {
          PostResult(run, kResultAborted);
          return;
        }
        auto callback = std::make_shared<DownloadCallback>(run);
        {
          NamedLockGuard guard(GetLock());
          State().callback = callback;
        }
        BackgroundStatus::SetShowDetails(true);
        DownloadAll(run, callback);
        return;
      }
      code = run->codeCandidate;
      PurgeStep purge;
      {
        NamedLockGuard guard(GetLock());
        purge = State().purge;
      }
      if (purge && !purge(run->descriptors)) code = kResultAborted;
    }
  } catch (...) {
    code = CodeOfCurrentException();
  }
  const uint64_t total = run->progress->GetTotal();
  const uint64_t done = run->progress->GetDone();
  if (total > done) run->progress->Add(total - done);
  PostResult(run, code);
}

// Hashes a file in kSha1ChunkSize reads into `buffer`; false when it cannot
// be opened or read, or when `stop` (if any) rose, which sets `stopped`.
bool HashFile(const std::string& path, std::vector<uint8_t>& buffer, const std::atomic<bool>* stop,
              Sha1Digest& digest, bool& stopped) {
  stopped = false;
  // Never waits on a pipe or device put where a listed file belongs.
  const int fd = Kel::Sys::OpenRegularFileForReading(path);
  if (fd < 0) return false;
  buffer.resize(kSha1ChunkSize);
  KelCryptSHA1 sha;
  bool ok = true;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      stopped = true;
      ok = false;
      break;
    }
    size_t done = 0;
    if (!Kel::Sys::ReadFile(fd, buffer.data(), buffer.size(), &done)) {
      ok = false;
      break;
    }
    if (done == 0) break;
    sha.Update(buffer.data(), static_cast<uint32_t>(done));
  }
  Kel::Sys::CloseFile(fd);
  if (ok) sha.Final(digest.data());
  return ok;
}

// How the comparison found one listed file.
struct FileCheck {
  bool exists = false;
  bool unchanged = false;
  bool failed = false;  // it could not be looked at
};

// The comparison's disk work for every listed file, on several threads: a
// player waits for it at every start, and one thread hashes far slower than
// the disk reads. Files are taken in list order and their results handed out
// in list order, so what the update reports keeps its order.
class ParallelFileCheck {
 public:
  static constexpr uint32_t kMaxThreads = 8;
  // How long a wait for a result goes without asking the abort flag.
  static constexpr auto kAbortPoll = std::chrono::milliseconds(20);

  ParallelFileCheck(const std::vector<FileEntry>& entries, const std::string& clientFolder)
      : entries_(entries), clientFolder_(clientFolder), checks_(entries.size()), done_(entries.size(), 0) {
    const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t wanted = std::min<size_t>(std::min(cores, kMaxThreads), entries.size());
    try {
      for (size_t i = 0; i < wanted; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads (or none: Take then checks on the caller's thread).
    }
  }
  ~ParallelFileCheck() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
  }
  ParallelFileCheck(const ParallelFileCheck&) = delete;
  ParallelFileCheck& operator=(const ParallelFileCheck&) = delete;

  // The result for entry `index`, waiting for it; false when `aborted` said
  // so first (asked at least every kAbortPoll).
  template <typename Aborted>
  bool Take(size_t index, FileCheck& out, Aborted aborted) {
    if (threads_.empty()) {
      if (aborted()) return false;
      out = Check(index, buffer_);
      return true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_[index]) {
      lock.unlock();
      if (aborted()) {
        stop_.store(true);
        return false;
      }
      lock.lock();
      ready_.wait_for(lock, kAbortPoll, [&] { return done_[index] != 0; });
    }
    out = checks_[index];
    return true;
  }

 private:
  void Work() {
    std::vector<uint8_t> buffer;
    for (;;) {
      const size_t index = next_.fetch_add(1);
      if (index >= entries_.size() || stop_.load()) return;
      FileCheck check;
      try {
        check = Check(index, buffer);
      } catch (...) {
        check.failed = true;
      }
      {
        std::lock_guard<std::mutex> guard(mutex_);
        checks_[index] = check;
        done_[index] = 1;
      }
      ready_.notify_one();
    }
  }

  FileCheck Check(size_t index, std::vector<uint8_t>& buffer) {
    const FileEntry& entry = entries_[index];
    const std::string path = LocalPath(clientFolder_, entry);
    FileCheck check;
    Kel::Sys::FileInfo info;
    check.exists = Kel::Sys::GetFileInfo(path, &info);
    if (!check.exists) {
      const uint32_t error = Kel::Sys::GetLastError();
      check.failed = error != Kel::Sys::kErrorFileNotFound && error != Kel::Sys::kErrorPathNotFound;
      return check;
    }
    // A folder where the file belongs is no copy of it.
    if (info.isDirectory || info.size != entry.GetSize()) return check;
    // Nor is a pipe or a device, and reading one could wait for ever.
    std::error_code kindError;
    if (!std::filesystem::is_regular_file(Kel::Sys::ResolvePath(path), kindError)) return check;
    Sha1Digest digest{};
    bool stopped = false;
    // One the player cannot read is no good copy either: fetched again, it is
    // replaced whole, and the update goes on.
    if (!HashFile(path, buffer, &stop_, digest, stopped)) return check;
    check.unchanged = digest == entry.GetSha1();
    return check;
  }

  const std::vector<FileEntry>& entries_;
  const std::string clientFolder_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<FileCheck> checks_;  // guarded by mutex_
  std::vector<uint8_t> done_;      // guarded by mutex_
  std::vector<uint8_t> buffer_;    // for checks on the caller's thread
  std::vector<std::thread> threads_;
};

}  // namespace

bool UpdateRun::IsAborted() const {
  NamedLockGuard guard(GetLock());
  return aborted;
}

void SetInstallStep(InstallStep step) {
  NamedLockGuard guard(GetLock());
  State().install = std::move(step);
}

void SetPurgeStep(PurgeStep step) {
  NamedLockGuard guard(GetLock());
  State().purge = std::move(step);
}

ErrorDialogHandler SetErrorDialogHandler(ErrorDialogHandler handler) {
  NamedLockGuard guard(GetLock());
  std::swap(State().dialog, handler);
  return handler;
}

int AskErrorDialog(uint32_t stringId, const std::string& text, uint32_t flags) {
  return ShowErrorDialog(stringId, text, flags);
}

void StartClientUpdate(std::shared_ptr<Kel::ThreadJob> job) {
  ClientUpdateState& s = State();
  auto run = std::make_shared<UpdateRun>();
  run->job = std::move(job);
  run->progress = std::make_shared<DownloadProgress>();
  run->progress->SetTotal(kFetchProgress);
  run->clientFolder = s.hasTestClientFolder ? s.testClientFolder : std::string();
  {
    NamedLockGuard guard(GetLock());
    SetCurrentOperation(kOperationClientUpdate);
    s.current = run;
    if (KelThreadPool* pool = Pool()) {
      pool->Post([run] { RunProcedure(run); });
      return;
    }
  }
  PostResult(run, kResultInternal);
}

void StopClientUpdate() {
  std::shared_ptr<UpdateRun> run;
  {
    NamedLockGuard guard(GetLock());
    run = State().current;
  }
  if (run) AbortRun(run);
}

bool IsClientUpdateAborted() {
  NamedLockGuard guard(GetLock());
  const auto& run = State().current;
  return run && run->aborted;
}

FileList FetchFileList() {
  std::string body;
  try {
    std::string address;
    GetOptionString(address, kOptionUpdateList, GetUpdateUrl());
    KelURI url(address, true);
    url.AppendPath(kFileListName);
    bool sent = false;
    if (!HttpGetString(url, body, sent)) throw UpdateException(kResultListNotFetched);
    return ParseFileList(body);
  } catch (const UpdateException&) {
    throw;
  } catch (const std::exception&) {
    // An address that does not parse or a list that does not: the list was
    // not had, whatever the reason.
    throw UpdateException(kResultListNotFetched);
  }
}

FileList CompareFileList(const FileList& list, UpdateRun& run) {
  run.updaterShare = 0;
  run.fileShare = 0;
  FileList result = list;
  result.entries.clear();
  const uint64_t zipTotal = SumEntrySizes(list);
  run.updaterShare = TimesThreeCapped(zipTotal) / 20;
  run.progress->AddTotal(AddCapped(TimesThreeCapped(zipTotal), run.updaterShare));
  run.progress->Add(kFetchProgress);
  BackgroundStatus::SetStatusText("Checking for updates...");

  ParallelFileCheck checks(list.entries, run.clientFolder);
  for (size_t i = 0; i < list.entries.size(); ++i) {
    FileCheck check;
    if (run.IsAborted() || !checks.Take(i, check, [&run] { return run.IsAborted(); })) {
      result.entries.clear();
      return result;
    }
    if (check.failed) throw UpdateException(kResultInternal);
    FileEntry entry = list.entries[i];
    entry.SetMissing(!check.exists);
    run.progress->Add(entry.GetSizeZip());
    if (!check.unchanged) result.entries.push_back(std::move(entry));
  }

  if (!result.entries.empty()) {
    const uint64_t changedZip = SumEntrySizes(result);
    run.fileShare = (zipTotal - changedZip) / result.entries.size();
    run.progress->SetSecondaryTotal(changedZip);
  }
  return result;
}

bool ContainsOwnExecutable(const FileList& changes) {
  for (const FileEntry& entry : changes.entries) {
    if (GetFileName(entry.GetPath()) == kOwnExecutableName) return true;
  }
  return false;
}

TempFolderSet MakeTempFolderSet(const std::string& clientFolder) {
  const std::string temp = GetTempFolder();
  if (temp.empty() || temp == "/") throw UpdateException(kResultInternal);
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  TempFolderSet set;
  set.base = MakeAbsolutePath(clientFolder.empty() ? "." : clientFolder);
  set.lock = std::make_shared<Kel::Sys::FolderLock>();
  // A name whose folder another launcher holds, or that went away before it
  // could be locked, is passed over for a new one.
  std::string root;
  for (int attempt = 0; attempt < kFolderNameAttempts && !set.lock->IsHeld(); ++attempt) {
    std::string name = "%%%%-%%%%-%%%%-%%%%-QU_Update";
    for (char& c : name) {
      if (c == '%') c = kHex[device() & 0xF];
    }
    root = JoinPath(temp, name);
    if (Kel::Sys::CreateDirectories(root)) set.lock->Lock(root, true, 0);
  }
  if (!set.lock->IsHeld()) throw UpdateException(kResultInternal);
  set.root = root + "/";
  set.download = set.root + "download";
  set.update = set.root + "update";
  // Leftovers in a folder of the same name are not ours to keep.
  std::vector<Kel::Sys::DirectoryEntry> leftovers;
  bool cleared = Kel::Sys::ListDirectory(root, &leftovers);
  for (const auto& leftover : leftovers) cleared = cleared && Kel::Sys::RemoveTree(JoinPath(root, leftover.name));
  std::error_code error;
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               error);
  if (!cleared || error || !Kel::Sys::CreateDirectory(set.download) || !Kel::Sys::CreateDirectory(set.update)) {
    RemovePath(set.root, true);
    throw UpdateException(kResultInternal);
  }
  return set;
}

uint32_t RemoveAbandonedTempFolders(const std::string& tempFolder) {
  static const std::regex kName(R"(^[0-9a-f]{4}(-[0-9a-f]{4}){3}-QU_Update$)");
  if (tempFolder.empty()) return 0;
  uint32_t removed = 0;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(tempFolder, error)) {
    if (!std::regex_match(item.path().filename().string(), kName)) continue;
    std::error_code kindError;
    if (!item.is_directory(kindError) || item.is_symlink(kindError)) continue;
    const std::string root = item.path().string();
    Kel::Sys::FolderLock launcher;
    if (!launcher.Lock(root, true, 0)) continue;
    // The launcher may be gone while its updater still copies from "update".
    const std::string update = JoinPath(root, "update");
    Kel::Sys::FolderLock updater;
    if (Kel::Sys::PathExists(update) && !updater.Lock(update, true, 0)) continue;
    if (Kel::Sys::RemoveTree(root)) ++removed;
  }
  return removed;
}

uint32_t CheckDiskSpace(const FileList& changes, const TempFolderSet& folders, const std::string& clientFolder) {
  uint64_t tempNeed = 0;
  for (const FileEntry& entry : changes.entries) {
    tempNeed = AddCapped(AddCapped(tempNeed, entry.GetSizeZip()), entry.GetSize());
  }
  const std::string tempVolume = GetVolumePath(folders.root);
  const std::string baseVolume = GetVolumePath(folders.base);
  const bool separate = tempVolume != baseVolume;
  uint64_t baseNeed = 0;
  if (separate) {
    for (const FileEntry& entry : changes.entries) {
      uint64_t present = 0;
      if (!entry.IsMissing() && !TryQueryFileSize(LocalPath(clientFolder, entry), present)) present = 0;
      if (entry.GetSize() > present) baseNeed = AddCapped(baseNeed, entry.GetSize() - present);
    }
  }
  for (;;) {
    const bool enough = tempNeed <= FreeBytes(folders.root) && (!separate || baseNeed <= FreeBytes(folders.base));
    if (enough) return 0;
    std::string text = "To update, you need an additional " + FormatByteSize(tempNeed) + " on " + tempVolume;
    if (separate) text += " and " + FormatByteSize(baseNeed) + " on " + baseVolume;
    text += ".";
    if (ShowErrorDialog(kStringDiskSpace, text, 0) != kDialogTryAgain) return 1;
  }
}

Sha1Digest FileSha1(const std::string& path) {
  std::vector<uint8_t> buffer;
  Sha1Digest digest{};
  bool stopped = false;
  if (!HashFile(path, buffer, nullptr, digest, stopped)) throw UpdateException(kResultInternal);
  return digest;
}

void SetThreadPoolForTesting(KelThreadPool* pool) { State().testPool = pool; }

void SetClientFolderForTesting(const std::string& folder) {
  State().testClientFolder = folder;
  State().hasTestClientFolder = !folder.empty();
}

void SetFreeDiskSpaceForTesting(std::function<uint64_t(const std::string& path)> freeBytes) {
  State().testFreeBytes = std::move(freeBytes);
}

void SetResultPauseForTesting(uint32_t ms) { State().resultPauseMs = ms == 0 ? kResultPauseMs : ms; }

void ResetClientUpdateForTesting() {
  ClientUpdateState& s = State();
  NamedLockGuard guard(GetLock());
  s.current.reset();
  s.callback.reset();
  s.install = nullptr;
  s.purge = nullptr;
  s.dialog = nullptr;
  s.testPool = nullptr;
  s.testClientFolder.clear();
  s.hasTestClientFolder = false;
  s.testFreeBytes = nullptr;
  s.resultPauseMs = kResultPauseMs;
}

}  // namespace Kel::UpdateManager
