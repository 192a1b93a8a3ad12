#include "update/ClientHandover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <utility>

#include "config/AppEnvironment.h"
#include "config/AppFolders.h"
#include "config/RegistrySetting.h"
#include "core/ContentMoveStaging.h"
#include "core/KelThreadPool.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "net/DownloadProgress.h"
#include "packages/ZipExtractor.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/RegistryStore.h"
#include "platform/Thread.h"
#include "update/BackgroundStatus.h"
#include "update/MainWindowLink.h"
#include "update/ThreadJob.h"
#include "update/UpdateException.h"
#include "update/UpdateManager.h"

namespace Kel::UpdateManager {
namespace {

constexpr uint32_t kWaitSliceMs = 500;
constexpr uint32_t kWaitPauseMs = 250;
// pkexec's exit codes: the user dismissed the dialog; not authorised or no agent.
constexpr uint32_t kPkexecDismissed = 126;
constexpr uint32_t kPkexecNotAuthorised = 127;

struct HandoverState {
  ElevatedRunner elevated;
  int directAccess = -1;
  bool extractionPause = true;
  std::string programPath;
  std::string moveUpdater;
};

HandoverState& State() {
  static HandoverState* state = new HandoverState;  // never destroyed: pool jobs may outlive statics
  return *state;
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// '&' escapes '"' and '&' inside a quoted purge path.
std::string QuoteEscaped(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

ElevatedResult RunWithPkexec(const UpdaterCommand& command) {
  ElevatedResult result;
  const std::string pkexec = Kel::Sys::FindProgram("pkexec");
  if (pkexec.empty()) return result;  // no elevation available
  std::vector<std::string> args{"--disable-internal-agent", command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  const pid_t pid = Kel::Sys::StartProcess(pkexec, args);
  if (pid < 0) return result;
  uint32_t code = 1;
  if (Kel::Sys::WaitForChild(pid, Kel::Sys::kWaitForever, &code) != Kel::Sys::ChildWait::Ended) return result;
  if (code == kPkexecNotAuthorised) return result;
  result.started = true;
  result.declined = code == kPkexecDismissed;
  result.exitCode = code;
  return result;
}

bool Writable(const std::string& folder) {
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// May this process replace and delete files below `base` itself?
bool HasDirectAccess(const std::string& base, const std::vector<std::string>& stale) {
  const int forced = State().directAccess;
  if (forced >= 0) return forced == 1;
  const auto writable = Writable;
  if (!writable(base)) return false;
  // The updater may also clear the shader and icon caches.
  const std::string publicData = AppFolders::GetPublicUsersDataFolder();
  for (const char* cache : {"shaders", "cache/icon"}) {
    const std::string folder = JoinPath(publicData, cache);
    Kel::Sys::FileInfo info;
    if (!Kel::Sys::GetFileInfo(folder, &info) || !info.isDirectory) continue;
    if (!writable(folder) || !writable(folder.substr(0, folder.rfind('/')))) return false;
  }
  for (const std::string& relative : stale) {
    const std::string path = JoinPath(base, relative);
    const std::string parent = path.substr(0, path.rfind('/'));
    if (Kel::Sys::PathExists(parent) && !writable(parent)) return false;
  }
  return true;
}

void SetFileTimes(const std::string& path, const timespec& time) {
  const timespec times[2] = {time, time};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw Kel::Exception("Cannot set the times of " + path);
  }
}

std::string ParentOf(const std::string& nativePath) {
  const size_t slash = nativePath.rfind('/');
  return slash == std::string::npos ? std::string() : nativePath.substr(0, slash);
}

uint32_t RunElevatedAsking(const UpdaterCommand& command);

}  // namespace

UpdaterCommand BuildUpdaterCommand(int mode, const TempFolderSet& folders, const std::vector<std::string>& stale) {
  UpdaterCommand command;
  const std::string brought = JoinPath(folders.update, kUpdaterPath);
  command.program = Kel::Sys::PathExists(brought) ? brought : JoinPath(folders.base, kUpdaterPath);
  if (mode == kUpdaterModeUpdate) {
    command.args = {"--update-client", folders.update, folders.base};
    command.text = "--update-client " + Quote(folders.update) + " " + Quote(folders.base);
    if (!stale.empty()) {
      command.args.push_back("--purge");
      command.text += " --purge";
    }
  } else if (mode == kUpdaterModePurge) {
    command.args = {"--purge", folders.base};
    command.text = " --purge " + Quote(folders.base);
  } else {
    throw UpdateException(kResultApplyFailed);
  }
  for (const std::string& relative : stale) {
    command.args.push_back(relative);
    command.text += " " + QuoteEscaped(relative);
  }
  return command;
}

void ExtractUpdate(UpdateRun& run) {
  BackgroundStatus::SetShowDetails(false);
  // One stamp for every file of the update.
  timespec stamp{};
  clock_gettime(CLOCK_REALTIME, &stamp);
  for (const FileEntry& entry : run.changes.entries) {
    if (run.IsAborted()) return;
    BackgroundStatus::SetStatusText("Extracting file: " + GetDisplayName(entry));
    const auto start = std::chrono::steady_clock::now();
    const std::string zip = JoinPath(run.folders.download, GetCachedZipPath(entry));
    const std::string native = entry.GetNativePath();
    const std::string parent = ParentOf(native);
    const std::string folder = parent.empty() ? run.folders.update : JoinPath(run.folders.update, parent);
    if (!Kel::Sys::CreateDirectories(folder)) throw UpdateException(kResultExtractionFailed);
    try {
      // The list says how big the file is: no zip may write more than that,
      // whatever it declares and however much room the disk has.
      ZipExtractor extractor(zip);
      extractor.ExtractAll(folder, entry.GetSize());
    } catch (const ZipTargetError&) {
      throw UpdateException(kResultExtractionFailed);  // a full disk, most often
    } catch (const ZipLimitError&) {
      throw UpdateException(kResultExtractionFailed);  // unlike the list, as below
    }
    const std::string file = JoinPath(folder, native.substr(parent.empty() ? 0 : parent.size() + 1));
    SetFileTimes(file, stamp);
    // A wrongly packed zip would be installed and fetched again at every start.
    Kel::Sys::FileInfo info;
    if (!Kel::Sys::GetFileInfo(file, &info) || info.isDirectory || info.size != entry.GetSize() ||
        FileSha1(file) != entry.GetSha1()) {
      throw UpdateException(kResultExtractionFailed);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (State().extractionPause && took < std::chrono::milliseconds(kQuickEntryMs)) {
      Kel::Sys::SleepMilliseconds(kQuickEntryPauseMs);
    }
    if (run.progress) run.progress->Add(entry.GetSizeZip() + run.fileShare);
  }
}

std::vector<std::string> FindStaleDescriptors(const std::string& base, const std::vector<FileEntry>& descriptors) {
  std::vector<std::string> stale;
  const std::string folder = JoinPath(base, kDescriptorFolder);
  Kel::Sys::FileInfo info;
  if (!Kel::Sys::GetFileInfo(folder, &info) || !info.isDirectory) return stale;
  static const std::regex kName(R"(^.*\.xbc$)");
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = item.path().filename().string();
    if (!std::regex_match(name, kName)) continue;
    const std::string listed = "program_data\\file_descs\\" + name;
    bool found = false;
    for (const FileEntry& entry : descriptors) found = found || entry.GetPath() == listed;
    if (!found) stale.push_back(std::string(kDescriptorFolder) + "/" + name);
  }
  return stale;
}

uint32_t RunAndWait(const UpdaterCommand& command, bool elevated, bool failOnExitCode) {
  uint32_t code = 1;
  if (elevated) {
    const ElevatedRunner& hook = State().elevated;
    const ElevatedResult result = hook ? hook(command) : RunWithPkexec(command);
    if (!result.started) throw UpdateException(kResultApplyFailed);
    if (result.declined) return kRunDeclined;
    code = result.exitCode;
  } else {
    const pid_t pid = Kel::Sys::StartProcess(command.program, command.args);
    if (pid < 0) throw UpdateException(kResultApplyFailed);
    for (;;) {
      const Kel::Sys::ChildWait wait = Kel::Sys::WaitForChild(pid, kWaitSliceMs, &code);
      if (wait == Kel::Sys::ChildWait::Ended) break;
      if (wait == Kel::Sys::ChildWait::Failed) {
        // Reaped all the same, so that no child is left behind.
        Kel::Sys::WaitForChild(pid, Kel::Sys::kWaitForever, &code);
        throw UpdateException(kResultApplyFailed);
      }
      Kel::Sys::SleepMilliseconds(kWaitPauseMs);
    }
  }
  if (code == 0) return kRunSucceeded;
  if (failOnExitCode) throw UpdateException(kResultApplyFailed);
  return kRunFailed;
}

bool RunUpdater(int mode, const TempFolderSet& folders, const std::vector<std::string>& stale, UpdateRun* run) {
  BackgroundStatus::SetStatusText("Updating...");
  const UpdaterCommand command = BuildUpdaterCommand(mode, folders, stale);
  // The zip reader writes plain files; a new updater must be runnable.
  if (command.program != JoinPath(folders.base, kUpdaterPath)) chmod(command.program.c_str(), 0755);
  const bool direct = HasDirectAccess(folders.base, stale);
  uint32_t r = direct ? RunAndWait(command, false, false) : kRunFailed;
  // Without access, or when the direct run failed: with elevated rights.
  if (r != kRunSucceeded) r = RunElevatedAsking(command);
  if (run != nullptr && run->progress) run->progress->Add(run->updaterShare);
  return r == kRunSucceeded;
}

uint32_t InstallClientUpdate(UpdateRun& run) {
  ExtractUpdate(run);
  if (run.IsAborted()) return kResultAborted;
  const std::vector<std::string> stale = FindStaleDescriptors(run.folders.base, run.descriptors);
  if (RunUpdater(kUpdaterModeUpdate, run.folders, stale, &run) && !run.IsAborted()) return run.codeCandidate;
  return kResultAborted;
}

bool PurgeStaleDescriptors(const std::string& base, const std::vector<FileEntry>& descriptors) {
  TempFolderSet folders;
  folders.base = MakeAbsolutePath(base.empty() ? "." : base);
  const std::vector<std::string> stale = FindStaleDescriptors(folders.base, descriptors);
  if (stale.empty()) return true;
  return RunUpdater(kUpdaterModePurge, folders, stale, nullptr);
}

void InstallHandoverSteps() {
  SetInstallStep([](UpdateRun& run) { return InstallClientUpdate(run); });
  SetPurgeStep([](const std::vector<FileEntry>& descriptors) { return PurgeStaleDescriptors("", descriptors); });
}

namespace {

// Runs the command elevated, asking again while the user declines and then
// says "Try again".
uint32_t RunElevatedAsking(const UpdaterCommand& command) {
  uint32_t r = RunAndWait(command, true, true);
  while (r == kRunDeclined) {
    if (AskErrorDialog(kStringUpdaterNotStarted, "", 0) != kDialogTryAgain) break;
    r = RunAndWait(command, true, true);
  }
  return r;
}

void PostMoveResult(const std::shared_ptr<Kel::ThreadJob>& job, uint32_t result) {
  {
    NamedLockGuard guard(GetLock());
    SetCurrentOperation(kOperationNone);
  }
  if (job) job->SetFinished();
  PostToMainWindow(kMsgContentMoveEnded, result, 0);
}

}  // namespace

namespace {

UpdaterCommand MoveCommand(const std::string& from, const std::string& to) {
  UpdaterCommand command;
  command.program = State().moveUpdater.empty() ? MakeAbsolutePath(kUpdaterPath) : State().moveUpdater;
  const std::string key = MakeRegistryKeyPath("");
  command.args = {"--move-content", key, "PublicUsersDataParentFolder", from, to};
  command.text = "--move-content " + Quote(key) + " " + Quote("PublicUsersDataParentFolder") + " " + Quote(from) +
                 " " + Quote(to);
  return command;
}

std::string FolderAbove(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
}

// Writable, or missing with the nearest folder that exists writable (it can
// be made there).
bool WritableOrCanBeMade(const std::string& folder) {
  const std::string missing = FirstMissingFolder(folder);
  return Writable(missing.empty() ? folder : FolderAbove(missing));
}

// May the player move the data as himself: take it out of the source and its
// folder, put it into the target, and store the new place? Then the updater
// runs directly and what it writes stays the player's; elevated (as root)
// only where that is not so.
bool CanMoveDirectly(const std::string& from, const std::string& targetFolder) {
  const int forced = State().directAccess;
  if (forced >= 0) return forced == 1;
  const std::string store = Kel::Sys::RegistryStore::FilePath(Kel::Sys::RegistryRoot::LocalMachine);
  return Writable(from) && Writable(FolderAbove(from)) && WritableOrCanBeMade(targetFolder) && !store.empty() &&
         WritableOrCanBeMade(FolderAbove(store)) && (!Kel::Sys::PathExists(store) || access(store.c_str(), W_OK) == 0);
}

bool RunMove(const UpdaterCommand& command, bool direct) {
  try {
    return (direct ? RunAndWait(command, false, true) : RunElevatedAsking(command)) == kRunSucceeded;
  } catch (const std::exception&) {
    return false;
  }
}

std::string FolderKey(const std::string& path) { return StripTrailingSlash(NormalizePath(path)); }

}  // namespace

uint32_t MoveContent(const std::string& source, const std::string& targetFolder) {
  BackgroundStatus::BeginIndeterminate();
  BackgroundStatus::SetStatusText(kMoveStatusText);
  const std::string from = StripTrailingSlash(source);
  const std::string to = JoinPath(targetFolder, from.substr(from.rfind('/') + 1));
  const std::string made = FirstMissingFolder(targetFolder);
  const bool direct = CanMoveDirectly(from, targetFolder);
  const bool moved = RunMove(MoveCommand(from, to), direct);
  // An updater that ended without success may still have stored the new
  // place (killed while deleting the old copy): the program works on the
  // place stored, whatever the updater said.
  AppFolders::ReloadPublicUsersDataParentFolder();
  if (moved) return 0;
  if (FolderKey(AppFolders::GetPublicUsersDataParentFolder()) == FolderKey(targetFolder)) {
    // Cut short once stored: what the updater would have removed next.
    RemoveMoveRecord(from, to);
    return 0;
  }
  // A copy cut short stays hidden beside the target, where the player may
  // never look again.
  RemoveMoveStaging(from, to);
  // Ended after the data reached its new place but before that was stored:
  // the stored place is empty, so the data goes back to where it is looked for.
  if (!Kel::Sys::PathExists(from) && Kel::Sys::IsDirectory(to)) {
    if (!RunMove(MoveCommand(to, from), direct)) RemoveMoveStaging(to, from);
    AppFolders::ReloadPublicUsersDataParentFolder();
  }
  // The target folder, when this move made it, goes again while empty.
  RemoveFoldersMadeSince(targetFolder, made);
  return 1;
}

void StartContentMove(std::shared_ptr<Kel::ThreadJob> job, const std::string& targetFolder) {
  {
    NamedLockGuard guard(GetLock());
    SetCurrentOperation(kOperationContentMove);
  }
  KelThreadPool* pool = GetThreadPool();
  if (pool == nullptr) {
    PostMoveResult(job, 1);
    return;
  }
  pool->Post([job, targetFolder] {
    const std::string source = MakeAbsolutePath(AppFolders::GetPublicUsersDataFolder());
    PostMoveResult(job, MoveContent(source, targetFolder));
  });
}

std::vector<std::string> BuildRestartArguments(pid_t ownPid) {
  return {"--quiet", "--wait-for-parent", std::to_string(ownPid)};
}

bool RestartSelf() {
  const std::string program = State().programPath.empty() ? GetProgramFilePath() : State().programPath;
  if (program.empty()) return false;
  return Kel::Sys::StartProcess(program, BuildRestartArguments(getpid())) > 0;
}

bool WaitForProcessExit(pid_t pid, uint32_t timeoutMs) { return Kel::Sys::WaitForProcessEnd(pid, timeoutMs); }

void SetElevatedRunnerForTesting(ElevatedRunner runner) { State().elevated = std::move(runner); }
void SetDirectAccessForTesting(int access) { State().directAccess = access; }
void SetExtractionPauseForTesting(bool pause) { State().extractionPause = pause; }
void SetProgramPathForTesting(const std::string& path) { State().programPath = path; }
void SetMoveUpdaterForTesting(const std::string& path) { State().moveUpdater = path; }

}  // namespace Kel::UpdateManager
