// QuorvaneUpdater.exe: puts a client update in place, and moves the planet-data
// folder, on behalf of the launcher (possibly with raised rights).
//
//   --update-client UPDATE BASE [--purge REL...]
//       deletes BASE/REL for each REL (a missing file is fine), then copies
//       every file below UPDATE to the same place below BASE: written beside
//       the target under a temporary name, synced, renamed over it. Existing
//       targets keep their permission bits; new ones get 0755 for the launcher
//       and files directly in bin32/ or bin64/, else 0644. Modification times
//       come from UPDATE. Running it again finishes or repeats the same work.
//   --purge BASE REL...
//       the deletion step alone.
//   --move-content KEY VALUENAME SOURCE DEST
//       moves the folder SOURCE to DEST (refused when DEST holds anything but
//       a killed move's own copy, see below; a copy, check and delete across
//       file systems), then stores the folder that holds DEST as text value
//       VALUENAME of machine key KEY. A failure leaves SOURCE and the stored
//       value as they were.
//
// One updater works on an installation at a time: --update-client and --purge
// hold a lock on the BASE folder itself (the kernel drops it when the holder
// ends), and a second updater waits for it. --update-client also holds a shared
// lock on UPDATE, so that a launcher clearing abandoned update folders leaves
// this one alone.
//
// Exit codes: 0 success, 1 failure (reason on stderr), 2 bad command line,
// 3 another updater kept the installation busy for the whole wait (nothing
// changed). Paths must be absolute; names below BASE are found whatever their
// case. A failed copy leaves no temporary file behind.
//
// A content move that copies works in a hidden folder beside DEST, named
// "." + DEST's name + ".moving", and records beside it, in "." + DEST's name
// + ".move-from", the SOURCE it copies; the checked copy is renamed to DEST,
// and the record goes once the new place is stored. An updater killed before
// that leaves its copy (partial, or whole at DEST) with the record, and the
// next move from the same SOURCE to the same DEST removes it and starts over.
// A folder at either name without that record is not ours and is never
// deleted: the move is refused ("in use"). Folders made for DEST go again
// when the move fails. Run as root, a move leaves the copied data, and the
// folders it made for it, with the data's owner.
//
// The test build of this program (kel_updater_testing, never shipped) reads
// switches from its environment: QU_UPDATER_LOG=<file> appends one JSON line
// per run; QU_UPDATER_FORCE_EXIT=<n> exits with n at once;
// QU_UPDATER_FORCE_EXIT_AFTER_PURGE=<n> exits with n after the purge;
// QU_UPDATER_KILL_AT=<k> kills the process once the k-th copied file (from 0)
// is written under its temporary name; QU_UPDATER_FORCE_COPY=1 moves content by
// copying even on one file system; QU_UPDATER_LOCK_WAIT_MS=<ms> shortens the
// wait for another updater (10 minutes); QU_UPDATER_KILL_AT_STAGE=moved|stored
// kills a content move once the data is at DEST (not yet stored), or once
// the new place is stored (its record and the old copy not yet deleted). The
// program players run has none of them: their names are not even in it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/KelRegistryHandler.h"
#include "core/ContentMoveStaging.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "core/TextUtils.h"
#include "platform/CaseResolver.h"
#include "platform/FileSystem.h"
#include "platform/FolderLock.h"
#include "platform/LastError.h"
#include "tools/common/StandInText.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBusy = 3;
constexpr uint32_t kLockWaitMs = 10 * 60 * 1000;
constexpr size_t kCopyBlock = 256 * 1024;

struct Failure {
  std::string text;
  int code = kExitFailure;
};

[[noreturn]] void Fail(const std::string& text, int code = kExitFailure) {
  const uint32_t error = Kel::Sys::GetLastError();
  throw Failure{text + (error != 0 ? " (error " + std::to_string(error) + ")" : ""), code};
}

using Kel::StandIn::JsonText;

#ifdef KEL_UPDATER_TEST_HOOKS
#define TEST_SWITCH(name) Kel::StandIn::Environment(name)
#else
#define TEST_SWITCH(name) std::string()
#endif

int Finish(const std::vector<std::string>& args, int code) {
  const std::string log = TEST_SWITCH("QU_UPDATER_LOG");
  if (!log.empty()) {
    std::string line = "{\"argv\": [";
    for (size_t i = 0; i < args.size(); ++i) line += (i != 0 ? ", " : "") + JsonText(args[i]);
    line += "], \"euid\": " + std::to_string(geteuid()) +
            ", \"cwd\": " + JsonText(Kel::Sys::GetCurrentDirectory()) +
            ", \"exit\": " + std::to_string(code) + "}\n";
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      Kel::Sys::WriteFile(fd, line.data(), line.size());
      close(fd);
    }
  }
  return code;
}

void ForcedExit(const std::string& value, const std::vector<std::string>& args) {
  if (!value.empty()) std::exit(Finish(args, std::atoi(value.c_str())));
}

bool IsAbsoluteFolder(const std::string& path) {
  return !path.empty() && path[0] == '/' && Kel::Sys::IsDirectory(path);
}

// A path below the base: not empty, not absolute, no drive and no "..".
bool IsSafeRelative(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

std::string ParentOf(const std::string& path) {
  const std::string trimmed = StripTrailingSlash(path);
  const size_t slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int g_filesWritten = 0;

// A temporary file of ours: removed again unless it was renamed into place, so
// a copy that fails (a full disk, most often) leaves neither the partial file
// nor the space it took.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Creates the file anew: whatever sits at the name (an old temporary file,
  // or a link planted there) is removed first, and the file is created
  // exclusively, so nothing is ever written through a link.
  bool Create() {
    if (unlink(path_.c_str()) != 0 && errno != ENOENT) return Error();
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      const int err = errno;
      path_.clear();  // not ours
      errno = err;
      return Error();
    }
    return true;
  }
  int Fd() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 || Error();
  }
  const std::string& Path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  static bool Error() {
    Kel::Sys::SetLastErrorFromErrno(errno);
    return false;
  }
  std::string path_;
  int fd_ = -1;
};

// Copies `source` (never through a link) over `target`: a temporary file beside
// the target, synced, with the source's modification time, renamed into place.
// `mode` < 0 takes the source's permission bits, and, run as root, its owner:
// a player's data copied elevated stays the player's.
void CopyFileReplacing(const std::string& source, const std::string& target, int mode) {
  Fd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (in.Get() < 0 || fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Kel::Sys::SetLastErrorFromErrno(errno);
    Fail("cannot read " + source);
  }
  TempFile temp(JoinPath(ParentOf(target), "." + GetFileName(target) + ".tmp"));
  if (!temp.Create()) Fail("cannot create " + temp.Path());
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    size_t got = 0;
    if (!Kel::Sys::ReadFile(in.Get(), buffer.data(), buffer.size(), &got)) Fail("cannot read " + source);
    if (got == 0) break;
    if (!Kel::Sys::WriteFile(temp.Fd(), buffer.data(), got)) Fail("cannot write " + temp.Path());
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (mode < 0 && geteuid() == 0 && fchown(temp.Fd(), st.st_uid, st.st_gid) != 0) {
    Kel::Sys::SetLastErrorFromErrno(errno);
    Fail("cannot finish " + temp.Path());
  }
  if (fchmod(temp.Fd(), static_cast<mode_t>(mode >= 0 ? mode : (st.st_mode & 07777))) != 0 ||
      futimens(temp.Fd(), times) != 0 || fsync(temp.Fd()) != 0) {
    Kel::Sys::SetLastErrorFromErrno(errno);
    Fail("cannot finish " + temp.Path());
  }
  if (!temp.Close()) Fail("cannot finish " + temp.Path());
  const std::string killAt = TEST_SWITCH("QU_UPDATER_KILL_AT");
  if (!killAt.empty() && std::atoi(killAt.c_str()) == g_filesWritten) raise(SIGKILL);
  ++g_filesWritten;
  if (rename(temp.Path().c_str(), target.c_str()) != 0) {
    Kel::Sys::SetLastErrorFromErrno(errno);
    Fail("cannot replace " + target);
  }
  temp.Keep();
}

// Relative paths of every file below `folder`, folder by folder in listing
// order, and of every folder (each before what it holds) when `folders` is
// given; links to folders are not entered.
void CollectFiles(const std::string& folder, const std::string& prefix, std::vector<std::string>& out,
                  std::vector<std::string>* folders = nullptr) {
  std::vector<Kel::Sys::DirectoryEntry> entries;
  if (!Kel::Sys::ListDirectory(JoinPath(folder, prefix), &entries)) Fail("cannot list " + folder);
  for (const auto& e : entries) {
    if (e.isRealDirectory) {
      if (folders != nullptr) folders->push_back(prefix + e.name);
      CollectFiles(folder, prefix + e.name + "/", out, folders);
    } else if (!e.isDirectory) {
      out.push_back(prefix + e.name);
    }
  }
}

int NewFileMode(const std::string& relative) {
  const std::string lower = ToLower(relative);
  const size_t slash = lower.find('/');
  const bool program = lower == "trailgate.exe" ||
                       (slash != std::string::npos && lower.find('/', slash + 1) == std::string::npos &&
                        (lower.compare(0, slash, "bin32") == 0 || lower.compare(0, slash, "bin64") == 0));
  return program ? 0755 : 0644;
}

void Purge(const std::string& base, const std::vector<std::string>& relatives) {
  for (const auto& relative : relatives) {
    try {
      RemoveFile(JoinPath(base, relative));
    } catch (const Kel::Exception&) {
      Fail("cannot delete " + relative);
    }
  }
}

void UpdateClient(const std::string& update, const std::string& base) {
  std::vector<std::string> files;
  CollectFiles(update, "", files);
  for (const auto& relative : files) {
    const std::string target = Kel::Sys::ResolvePath(JoinPath(base, relative));
    int mode = NewFileMode(relative);
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) Fail("not a file: " + target);
      mode = static_cast<int>(st.st_mode & 07777);
    }
    if (!Kel::Sys::CreateDirectories(ParentOf(target))) Fail("cannot create the folder of " + target);
    CopyFileReplacing(JoinPath(update, relative), target, mode);
  }
}

bool IsEmptyFolder(const std::string& path) {
  std::vector<Kel::Sys::DirectoryEntry> entries;
  return Kel::Sys::ListDirectory(path, &entries) && entries.empty();
}

// Same bytes, compared block by block: a package may be larger than the
// memory at hand.
bool SameBytes(const std::string& a, const std::string& b) {
  Fd left(open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  Fd right(open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (left.Get() < 0 || right.Get() < 0) return false;
  std::vector<char> x(kCopyBlock), y(kCopyBlock);
  for (;;) {
    size_t gotX = 0, gotY = 0;
    if (!Kel::Sys::ReadFile(left.Get(), x.data(), x.size(), &gotX) ||
        !Kel::Sys::ReadFile(right.Get(), y.data(), y.size(), &gotY) || gotX != gotY ||
        std::memcmp(x.data(), y.data(), gotX) != 0) {
      return false;
    }
    if (gotX == 0) return true;
  }
}

// Same folders and same relative files with the same bytes.
bool SameTrees(const std::string& a, const std::string& b) {
  std::vector<std::string> left, right, leftFolders, rightFolders;
  CollectFiles(a, "", left, &leftFolders);
  CollectFiles(b, "", right, &rightFolders);
  if (left != right || leftFolders != rightFolders) return false;
  for (const auto& relative : left) {
    if (!SameBytes(JoinPath(a, relative), JoinPath(b, relative))) return false;
  }
  return true;
}

// Run as root, `path` gets the owner of `like` where the file system keeps
// owners; otherwise it is ours already.
void KeepOwner(const std::string& path, const std::string& like) {
  struct stat st {};
  if (geteuid() == 0 && lstat(like.c_str(), &st) == 0 && lchown(path.c_str(), st.st_uid, st.st_gid) != 0) {
    std::fprintf(stderr, "QuorvaneUpdater: cannot give %s its owner\n", path.c_str());
  }
}

// Copies the tree below `source` into the folder `dest`, empty folders
// included; each copy keeps its original's owner.
void CopyTree(const std::string& source, const std::string& dest) {
  std::vector<std::string> files, folders;
  CollectFiles(source, "", files, &folders);
  KeepOwner(dest, source);
  for (const auto& folder : folders) {
    const std::string target = JoinPath(dest, folder);
    if (!Kel::Sys::CreateDirectories(target)) Fail("cannot create " + target);
    KeepOwner(target, JoinPath(source, folder));
  }
  for (const auto& relative : files) CopyFileReplacing(JoinPath(source, relative), JoinPath(dest, relative), -1);
  if (!SameTrees(source, dest)) Fail("the copy differs from " + source);
}

void KillAtStage([[maybe_unused]] const char* stage) {
  if (TEST_SWITCH("QU_UPDATER_KILL_AT_STAGE") == stage) raise(SIGKILL);
}

void WriteOwnerRecord(const std::string& dest, const std::string& source) {
  const std::string record = Kel::MoveRecordOf(dest);
  if (unlink(record.c_str()) != 0 && errno != ENOENT) Fail("cannot replace " + record);
  Fd fd(open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  const std::string text = source + "\n";
  if (fd.Get() < 0 || !Kel::Sys::WriteFile(fd.Get(), text.data(), text.size()) || fsync(fd.Get()) != 0) {
    Kel::Sys::SetLastErrorFromErrno(errno);
    Fail("cannot write " + record);
  }
}

// Makes room at DEST: an empty folder goes, and so does what a killed move
// from the same SOURCE left there; anything else is in use.
void ClearDestination(const std::string& source, const std::string& dest) {
  const std::string staging = Kel::MoveStagingOf(dest);
  struct stat st {};
  if (lstat(staging.c_str(), &st) == 0) {
    // A partial copy: the source was never touched before its copy was whole.
    if (!Kel::IsMoveLeftover(staging, source, dest)) Fail("the destination is in use: " + staging);
    if (!Kel::Sys::RemoveTree(staging)) Fail("cannot remove the unfinished copy " + staging);
  }
  if (lstat(dest.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode) && IsEmptyFolder(dest)) {
    if (!Kel::Sys::RemoveDirectory(dest)) Fail("cannot replace " + dest);
    return;
  }
  // A whole copy whose new place was never stored; it goes only while it
  // still equals the source, so the source stays the one complete copy.
  if (!Kel::IsMoveLeftover(dest, source, dest) || !SameTrees(source, dest)) Fail("the destination is in use: " + dest);
  if (!Kel::Sys::RemoveTree(dest)) Fail("cannot remove the unfinished copy " + dest);
}

// Copies SOURCE to DEST through the staging folder, with the owner record.
void CopyToDestination(const std::string& source, const std::string& dest) {
  const std::string staging = Kel::MoveStagingOf(dest);
  WriteOwnerRecord(dest, source);
  if (mkdir(staging.c_str(), 0755) != 0) {
    Kel::Sys::SetLastErrorFromErrno(errno);
    Fail("cannot create " + staging);
  }
  try {
    CopyTree(source, staging);
    if (rename(staging.c_str(), dest.c_str()) != 0) {
      Kel::Sys::SetLastErrorFromErrno(errno);
      Fail("cannot rename " + staging);
    }
  } catch (const Failure&) {
    Kel::Sys::RemoveTree(staging);
    unlink(Kel::MoveRecordOf(dest).c_str());
    throw;
  }
}

void MoveContentTo(const std::string& key, const std::string& valueName, const std::string& source,
                   const std::string& dest) {
  ClearDestination(source, dest);
  const std::string parent = ParentOf(dest);
  if (!Kel::Sys::CreateDirectories(parent)) Fail("cannot create " + parent);

  const bool forceCopy = !TEST_SWITCH("QU_UPDATER_FORCE_COPY").empty();
  bool copied = false;
  if (!forceCopy && Kel::Sys::MoveFile(source, dest, false)) {
    // Moved by rename.
  } else if (!forceCopy && Kel::Sys::GetLastError() != Kel::Sys::kErrorNotSameDevice) {
    Fail("cannot move " + source);
  } else {
    CopyToDestination(source, dest);
    copied = true;
  }
  KillAtStage("moved");

  KelRegistryHandler registry(key, 1);
  if (!registry.SetString(valueName, parent)) {
    const uint32_t error = Kel::Sys::GetLastError();
    if (copied) {
      Kel::Sys::RemoveTree(dest);
      unlink(Kel::MoveRecordOf(dest).c_str());
    } else {
      Kel::Sys::MoveFile(dest, source, false);
    }
    Kel::Sys::SetLastError(error);
    Fail("cannot store " + valueName);
  }
  KillAtStage("stored");
  // Stored: from now on DEST is the data, never a leftover.
  if (copied) unlink(Kel::MoveRecordOf(dest).c_str());
  if (copied && !Kel::Sys::RemoveTree(source)) Fail("moved, but cannot delete " + source);
}

void MoveContent(const std::string& key, const std::string& valueName, const std::string& source,
                 const std::string& dest) {
  if (!IsAbsoluteFolder(source)) Fail("not an absolute folder: " + source);
  if (dest.empty() || dest[0] != '/') Fail("not an absolute path: " + dest);
  // Folders made for DEST go again when the move fails.
  const std::string made = FirstMissingFolder(ParentOf(dest));
  try {
    MoveContentTo(key, valueName, source, dest);
  } catch (const Failure&) {
    RemoveFoldersMadeSince(ParentOf(dest), made);
    throw;
  }
  // Folders made for the data belong to whom the data belongs.
  for (std::string folder = ParentOf(dest); !made.empty() && folder.size() >= made.size();
       folder = ParentOf(folder)) {
    KeepOwner(folder, dest);
  }
}

int Usage() {
  std::fputs(
      "usage: QuorvaneUpdater.exe --update-client UPDATE BASE [--purge REL...]\n"
      "       QuorvaneUpdater.exe --purge BASE REL...\n"
      "       QuorvaneUpdater.exe --move-content KEY VALUENAME SOURCE DEST\n",
      stderr);
  return kExitUsage;
}

// Waits for the installation's lock; a second updater on the same installation
// would otherwise replace the first one's temporary files under it.
void LockInstallation(Kel::Sys::FolderLock& lock, const std::string& base) {
  const std::string wait = TEST_SWITCH("QU_UPDATER_LOCK_WAIT_MS");
  const uint32_t waitMs = wait.empty() ? kLockWaitMs : static_cast<uint32_t>(std::strtoul(wait.c_str(), nullptr, 10));
  if (lock.Lock(base, true, waitMs)) return;
  if (Kel::Sys::GetLastError() == Kel::Sys::kErrorSharingViolation) {
    Fail("another updater is working on " + base, kExitBusy);
  }
  Fail("cannot lock " + base);
}

int Run(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  const std::string& command = args[1];
  if (command == "--update-client") {
    if (args.size() < 4 || (args.size() > 4 && args[4] != "--purge")) return Usage();
    const std::string& update = args[2];
    const std::string& base = args[3];
    const std::vector<std::string> purge(args.begin() + std::min<size_t>(args.size(), 5), args.end());
    if (!IsAbsoluteFolder(update) || !IsAbsoluteFolder(base)) Fail("UPDATE and BASE must be absolute folders");
    for (const auto& relative : purge) {
      if (!IsSafeRelative(relative)) Fail("not a path below BASE: " + relative);
    }
    Kel::Sys::FolderLock source;
    if (!source.Lock(update, false, 0)) Fail("the update folder is being removed: " + update);
    Kel::Sys::FolderLock installation;
    LockInstallation(installation, base);
    Purge(base, purge);
    ForcedExit(TEST_SWITCH("QU_UPDATER_FORCE_EXIT_AFTER_PURGE"), args);
    UpdateClient(update, base);
    return kExitSuccess;
  }
  if (command == "--purge") {
    if (args.size() < 3) return Usage();
    const std::string& base = args[2];
    const std::vector<std::string> purge(args.begin() + 3, args.end());
    if (!IsAbsoluteFolder(base)) Fail("BASE must be an absolute folder");
    for (const auto& relative : purge) {
      if (!IsSafeRelative(relative)) Fail("not a path below BASE: " + relative);
    }
    Kel::Sys::FolderLock installation;
    LockInstallation(installation, base);
    Purge(base, purge);
    ForcedExit(TEST_SWITCH("QU_UPDATER_FORCE_EXIT_AFTER_PURGE"), args);
    return kExitSuccess;
  }
  if (command == "--move-content") {
    if (args.size() != 6) return Usage();
    MoveContent(args[2], args[3], args[4], args[5]);
    return kExitSuccess;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  ForcedExit(TEST_SWITCH("QU_UPDATER_FORCE_EXIT"), args);
  int code;
  try {
    code = Run(args);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "QuorvaneUpdater: %s\n", failure.text.c_str());
    code = failure.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "QuorvaneUpdater: %s\n", e.what());
    code = kExitFailure;
  }
  return Finish(args, code);
}
