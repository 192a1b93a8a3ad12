// FileSystem.cpp: POSIX behind the file functions, with Windows error numbers.
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/CaseResolver.h"
#include "platform/LastError.h"

namespace Kel::Sys {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;
constexpr uint64_t kTicksPerSecond = 10000000;

// Converts Unix seconds and nanoseconds to 100-ns ticks since 1601: seconds 1 and nanoseconds 250
// give (11644473600 + 1) * 10000000 + 2 = 116444736010000002; nanoseconds below 100 add nothing.
uint64_t ToFileTime(int64_t seconds, uint32_t nanoseconds) {
  // A time before 1601 has no tick count, so it reads as 0 rather than wrapping round in the
  // unsigned result.
  if (seconds < -kEpochDifference) return 0;
  return static_cast<uint64_t>(seconds + kEpochDifference) * kTicksPerSecond + nanoseconds / 100;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Orders names as a case-insensitive file system lists them.
int CompareUpperCased(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto y = static_cast<unsigned char>(UpperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter sorts first: "ab" before "abc", and "abc"
  // before "ABD" because 'C' < 'D'.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// True when the folder that would hold `path` exists, following links. A trailing "/" is ignored,
// so "a/b/" checks "a". A name with no "/" lies in the current folder and passes without a stat.
bool ParentExists(const std::string& path) {
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return true;  // the current folder
  // "/x" has its slash at 0 and keeps the root "/", where "a/b" becomes "a".
  parent.resize(slash == 0 ? 1 : slash);
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows tells a missing file (2) from a missing folder on the way (3).
void SetErrorForPath(int err, const std::string& path, bool creatingNew = false) {
  // ENOENT alone cannot tell a missing file from a missing folder on the way, so the parent is
  // checked before the errno is mapped.
  if (err == ENOENT && !ParentExists(path)) {
    SetLastError(kErrorPathNotFound);
    return;
  }
  SetLastErrorFromErrno(err, creatingNew);
}

// Returns false so that callers can end with `return ReportErrno();`, reporting errno as it stands
// at the call.
bool ReportErrno() {
  SetLastErrorFromErrno(errno);
  return false;
}

// Removes `name` in the folder `parentFd` with everything below it.
bool RemoveTreeAt(int parentFd, const char* name) {
  struct stat st;
  // Not following links means a link is itself unlinked below, and never its target or the
  // target's contents.
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Something removed meanwhile, by another process or an earlier pass, counts as removed.
    return errno == ENOENT ? true : ReportErrno();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) return true;
    return ReportErrno();
  }
  // O_NOFOLLOW keeps a link swapped in since the fstatat from being opened as a folder.
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ReportErrno();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return ReportErrno();
  }
  // The names are gathered before any is removed, so the removals never change the listing that
  // readdir is still reading.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  // A failing child does not stop the others; the last error is then the one the last failing
  // child left.
  bool ok = true;
  for (const std::string& child : names) {
    if (!RemoveTreeAt(::dirfd(dir), child.c_str())) ok = false;
  }
  ::closedir(dir);
  // A folder that still holds an entry that could not be removed is kept, and its removal is not
  // tried.
  if (!ok) return false;
  if (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  return ReportErrno();
}

// Case-insensitive match of the C strings `p` and `n`. For "a*c" against "abcbc", each mismatch
// after the star restarts the rest of the pattern one character further along `n`, until the final
// "c" meets the final "c".
bool WildcardFrom(const char* p, const char* n) {
  // Iterative match with one back-track point for the last "*".
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n != '\0') {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p != '\0' && FoldAscii(*p) == FoldAscii(*n))) {
      ++p;
      ++n;
    } else if (star != nullptr) {
      // Lets the last "*" swallow one more character of the name, and retries the pattern after
      // it.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // Only trailing stars may be left once the name is used up, so "ab*" matches "ab".
  return *p == '\0';
}

// `fd` when it is open on a regular file (`size`, when given, gets its size);
// else -1, the descriptor closed and the last error set: `folderError` for a
// folder, kErrorBadFileType for anything else.
int KeepRegularFile(int fd, uint32_t folderError, uint64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(err);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastError(S_ISDIR(st.st_mode) ? folderError : kErrorBadFileType);
    return -1;
  }
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

}  // namespace

// Access with neither bit set opens read-only. Disposition codes outside 1..5 fail with
// kErrorInvalidParameter before anything touches the disk.
int OpenFile(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition,
             uint32_t attributes) {
  int flags = O_CLOEXEC;
  const bool read = (access & kAccessRead) != 0;
  const bool write = (access & kAccessWrite) != 0;
  flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting:
      // Truncation needs write access, as checked before the open rather than left to fail there.
      if (!write) {
        SetLastError(kErrorAccessDenied);
        return -1;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(kErrorInvalidParameter);
      return -1;
  }
  // The mode counts only when the file is created, and the process umask still clears bits from
  // it.
  const mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0666;
  const std::string resolved = ResolvePath(path);
  // Without O_NONBLOCK a FIFO in the file's place would hold the open until
  // its other end came.
  int fd = ::open(resolved.c_str(), flags | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    // ENXIO: a FIFO that no one reads, opened for writing.
    if (errno == ENXIO) {
      SetLastError(kErrorBadFileType);
    } else {
      // Only kCreateNew, whose O_EXCL fails on an existing file, passes true here.
      SetErrorForPath(errno, resolved, disposition == kCreateNew);
    }
    return -1;
  }
  // A folder is not a file to open.
  fd = KeepRegularFile(fd, kErrorAccessDenied, nullptr);
  // Past this test the descriptor is a regular file; O_NONBLOCK, needed only for the open, is then
  // cleared so that later reads and writes block as usual.
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // flock is advisory: it stops other callers asking for no sharing, not plain opens of the same
  // file.
  if (share == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      SetLastError(kErrorSharingViolation);
    } else {
      SetLastErrorFromErrno(err);
    }
    return -1;
  }
  // kOpenAlways starts at the end, so writes append to whatever the file already held.
  if (disposition == kOpenAlways && ::lseek(fd, 0, SEEK_END) < 0) {
    const int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(err);
    return -1;
  }
  return fd;
}

bool CloseFile(int fd) {
  // EINTR counts as success, and close is not called a second time on the descriptor.
  if (::close(fd) != 0 && errno != EINTR) return ReportErrno();
  return true;
}

// Loops over short reads, retrying on EINTR. On an error `*done` still gets the bytes read before
// it.
bool ReadFile(int fd, void* buffer, size_t count, size_t* done) {
  auto* out = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < count) {
    ssize_t n = ::read(fd, out + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      *done = total;
      return ReportErrno();
    }
    // A zero read is the end of the file, the only case that returns fewer than `count` bytes with
    // true.
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  *done = total;
  return true;
}

int OpenRegularFileForReading(const std::string& path, uint64_t* size) {
  const std::string resolved = ResolvePath(path);
  // Without O_NONBLOCK a FIFO would hold the open until some writer came.
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    SetErrorForPath(errno, resolved);
    return -1;
  }
  // Unlike OpenFile, a folder here fails with kErrorBadFileType.
  return KeepRegularFile(fd, kErrorBadFileType, size);
}

bool ReadWholeFile(const std::string& path, std::string* out, uint64_t maxSize) {
  out->clear();
  uint64_t size = 0;
  const int fd = OpenRegularFileForReading(path, &size);
  if (fd < 0) return false;
  // Every failure after the open closes the descriptor, frees the partial text and sets the code
  // last, so CloseFile cannot overwrite it.
  auto fail = [&](uint32_t code) {
    CloseFile(fd);
    out->clear();
    out->shrink_to_fit();
    SetLastError(code);
    return false;
  };
  // A file whose size is already known to exceed the limit is rejected before any read.
  if (size > maxSize) return fail(kErrorFileTooLarge);
  // The size is only a hint: the file may grow while it is read.
  char buffer[65536];
  for (;;) {
    size_t done = 0;
    if (!ReadFile(fd, buffer, sizeof buffer, &done)) return fail(GetLastError());
    // Checked before the append, so `out` never grows past `maxSize`.
    if (out->size() + done > maxSize) return fail(kErrorFileTooLarge);
    out->append(buffer, done);
    // A short buffer means the end was reached. A 100000-byte file takes 65536 then 34464 bytes; a
    // 65536-byte file needs a second, empty read.
    if (done < sizeof buffer) break;
  }
  CloseFile(fd);
  return true;
}

// Writes a line such as `prog: cannot read "/tmp/a.cfg": it is larger than 1024 bytes; using
// defaults`.
void ReportUnreadableFile(const std::string& path, uint32_t error, uint64_t maxSize,
                          const std::string& consequence) {
  std::string cause;
  if (error == kErrorBadFileType) {
    cause = "it is not a regular file";
  } else if (error == kErrorFileTooLarge) {
    cause = "it is larger than " + std::to_string(maxSize) + " bytes";
  } else {
    cause = GetSystemMessage(error);
    if (cause.empty()) cause = "error " + std::to_string(error);
    // A system message's final period is dropped, so that "; " and the consequence can follow it.
    if (cause.back() == '.') cause.pop_back();
  }
  std::string shown = path;
  // A relative path is shown under the current folder; if getcwd fails it is shown as given.
  if (shown.empty() || shown[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) shown = std::string(cwd) + "/" + shown;
  }
  std::string line =
      std::string(program_invocation_short_name) + ": cannot read \"" + shown + "\": " + cause;
  if (!consequence.empty()) line += "; " + consequence;
  line += '\n';
  // One write, so that lines of two threads never interleave.
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

// Repeats short writes and EINTR until every byte is written; any other error fails, leaving an
// unknown part already written.
bool WriteFile(int fd, const void* data, size_t count) {
  const auto* in = static_cast<const char*>(data);
  size_t total = 0;
  while (total < count) {
    ssize_t n = ::write(fd, in + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReportErrno();
    }
    total += static_cast<size_t>(n);
  }
  return true;
}

bool SeekFile(int fd, int64_t offset) {
  // A negative offset is rejected here, before lseek sees it.
  if (offset < 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return ReportErrno();
  return true;
}

bool TruncateFileAtPosition(int fd) {
  // SEEK_CUR with offset 0 only reads the current position, which then becomes the new size.
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(fd, position) != 0) return ReportErrno();
  return true;
}

bool GetFileSizeByHandle(int fd, uint64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return ReportErrno();
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool GetFileInfo(const std::string& path, FileInfo* info) {
  const std::string resolved = ResolvePath(path);
  struct statx stx;
  // Flags 0 make statx follow links; STATX_BTIME is asked for but may not be returned.
  if (::statx(AT_FDCWD, resolved.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    SetErrorForPath(errno, resolved);
    return false;
  }
  info->isDirectory = S_ISDIR(stx.stx_mode);
  info->size = info->isDirectory ? 0 : stx.stx_size;
  info->lastWriteTime = ToFileTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  // stx_mask tells whether the file system filled in the birth time, and 0 stands in when it did
  // not.
  info->creationTime =
      (stx.stx_mask & STATX_BTIME) ? ToFileTime(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec) : 0;
  return true;
}

bool PathExists(const std::string& path) {
  if (path.empty()) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  const std::string resolved = ResolvePath(path);
  struct stat st;
  // lstat, so a dangling link still counts as existing.
  if (::lstat(resolved.c_str(), &st) != 0) {
    SetErrorForPath(errno, resolved);
    return false;
  }
  return true;
}

// False both for something that is not a folder, with the last error left untouched, and for a
// failed stat.
bool IsDirectory(const std::string& path) {
  const std::string resolved = ResolvePath(path);
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) {
    SetErrorForPath(errno, resolved);
    return false;
  }
  return S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) {
  const std::string resolved = ResolvePath(path);
  struct stat st;
  // lstat does not follow links, so a link to a folder is not a folder here, and unlink removes
  // the link.
  if (::lstat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (::unlink(resolved.c_str()) != 0) {
    SetErrorForPath(errno, resolved);
    return false;
  }
  return true;
}

bool RemoveDirectory(const std::string& path) {
  const std::string resolved = ResolvePath(path);
  if (::rmdir(resolved.c_str()) != 0) {
    SetErrorForPath(errno, resolved);
    return false;
  }
  return true;
}

bool RemoveTree(const std::string& path) {
  std::string resolved = ResolvePath(path);
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  if (resolved.empty()) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  return RemoveTreeAt(AT_FDCWD, resolved.c_str());
}

bool CreateDirectory(const std::string& path) {
  const std::string resolved = ResolvePath(path);
  if (::mkdir(resolved.c_str(), 0777) != 0) {
    SetErrorForPath(errno, resolved);
    return false;
  }
  return true;
}

bool CreateDirectories(const std::string& path) {
  std::string resolved = ResolvePath(path);
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  if (resolved.empty()) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  // Every prefix ending before a "/", then the whole path.
  for (size_t end = resolved.find('/', 1);; end = resolved.find('/', end + 1)) {
    // Prefixes end at each "/" after the first character, so a leading root never gives "".
    // "/a/b/c" tries "/a", then "/a/b", then "/a/b/c"; "x/y" tries "x", then "x/y".
    const std::string prefix = resolved.substr(0, end);
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        // A file in the final place means the name is taken; a file in a middle place blocks the
        // path.
        SetLastError(end == std::string::npos ? kErrorAlreadyExists : kErrorPathNotFound);
        return false;
      }
    } else if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      SetErrorForPath(errno, prefix);
      return false;
    }
    if (end == std::string::npos) return true;
  }
}

bool MoveFile(const std::string& from, const std::string& to, bool replace) {
  const std::string source = ResolvePath(from);
  const std::string target = ResolvePath(to);
  if (!replace) {
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
      SetLastError(kErrorAlreadyExists);
      return false;
    }
  }
  if (::rename(source.c_str(), target.c_str()) != 0) {
    const int err = errno;
    struct stat st;
    // ENOENT is blamed on the source only when the source is indeed missing; otherwise it belongs
    // to the target's path.
    if (err == ENOENT && ::lstat(source.c_str(), &st) != 0) {
      SetErrorForPath(err, source);
    } else {
      SetErrorForPath(err, target);
    }
    return false;
  }
  return true;
}

bool GetDiskSpace(const std::string& path, DiskSpace* space) {
  const std::string resolved = ResolvePath(path);
  struct statvfs vfs;
  if (::statvfs(resolved.c_str(), &vfs) != 0) {
    SetErrorForPath(errno, resolved);
    return false;
  }
  // Block counts are in f_frsize units; f_bsize is used only when that is 0. With 4096 and
  // f_blocks 1000, capacity is 4096000.
  const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  space->capacity = static_cast<uint64_t>(vfs.f_blocks) * unit;
  space->free = static_cast<uint64_t>(vfs.f_bfree) * unit;
  space->available = static_cast<uint64_t>(vfs.f_bavail) * unit;
  return true;
}

bool CheckAccess(const std::string& path, uint32_t desiredAccess) {
  const std::string resolved = ResolvePath(path);
  struct stat st;
  // The stat is needed for two things: to report a missing path, and to know whether the target is
  // a folder.
  if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
    if (resolved.empty()) {
      SetLastError(kErrorPathNotFound);
    } else {
      SetErrorForPath(errno, resolved);
    }
    return false;
  }
  int mode = 0;
  if (desiredAccess & (kGenericRead | kGenericAll | 0x1u)) mode |= R_OK;
  // The rights listed here are the ones that grant writing.
  if (desiredAccess & (kGenericWrite | kGenericAll | 0x2u | 0x4u)) {
    mode |= W_OK;
    if (S_ISDIR(st.st_mode)) mode |= X_OK;  // writing into a folder needs search too
  }
  if (desiredAccess & (kGenericExecute | 0x20u)) mode |= X_OK;
  // With no right asked for, F_OK only tests existence. AT_EACCESS checks with the effective ids,
  // not the real ones.
  if (::faccessat(AT_FDCWD, resolved.c_str(), mode == 0 ? F_OK : mode, AT_EACCESS) != 0) {
    return ReportErrno();
  }
  return true;
}

bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>* entries) {
  entries->clear();
  const std::string resolved = ResolvePath(folder);
  // An empty path lists the current folder.
  int fd = ::open(resolved.empty() ? "." : resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetErrorForPath(errno, resolved);
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(err);
    return false;
  }
  while (true) {
    // errno is cleared before each readdir, because readdir returns null both at the end and on an
    // error and only errno tells them apart.
    errno = 0;
    const dirent* raw = ::readdir(dir);
    if (raw == nullptr) break;
    if (std::strcmp(raw->d_name, ".") == 0 || std::strcmp(raw->d_name, "..") == 0) continue;
    DirectoryEntry entry;
    entry.name = raw->d_name;
    unsigned char type = raw->d_type;
    struct stat st;
    // File systems that do not fill d_type report DT_UNKNOWN; then an lstat-like fstatat decides.
    // An entry gone meanwhile is skipped, and anything neither folder nor link counts as a file.
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_LNK) {
      // Following the link decides isDirectory; a link that cannot be followed is left out.
      if (::fstatat(::dirfd(dir), raw->d_name, &st, 0) != 0) continue;  // dangling
      entry.isDirectory = S_ISDIR(st.st_mode);
    } else {
      // isRealDirectory is set only here, so it stays false for every link.
      entry.isDirectory = entry.isRealDirectory = type == DT_DIR;
    }
    entries->push_back(std::move(entry));
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) {
    SetLastErrorFromErrno(readError);
    return false;
  }
  std::sort(entries->begin(), entries->end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    const int byUpper = CompareUpperCased(a.name, b.name);
    // Names equal when upper-cased fall back to byte order: "A" (65) sorts before "a" (97).
    return byUpper != 0 ? byUpper < 0 : a.name < b.name;
  });
  return true;
}

bool MatchWildcard(const std::string& pattern, const std::string& name) {
  // WildcardFrom alone would ask "*.*" for a dot; this shortcut makes it match "README" too.
  if (pattern == "*" || pattern == "*.*") return true;
  return WildcardFrom(pattern.c_str(), name.c_str());
}

// For "/data/new/file" where only "/data" exists, realpath fails twice and "/data" is used
// instead. If "/data" sits on its own device the result is "/data/".
std::string GetMountPoint(const std::string& path) {
  std::string current = ResolvePath(path);
  if (current.empty() || current[0] != '/') current = GetCurrentDirectory() + "/" + current;
  char* canonical = ::realpath(current.c_str(), nullptr);
  // A path that does not exist yet lies on the file system of its nearest
  // existing parent.
  while (canonical == nullptr) {
    // Only a missing component lets the search climb to the parent; any other error ends it.
    if (errno != ENOENT && errno != ENOTDIR) {
      ReportErrno();
      return {};
    }
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    const size_t slash = current.rfind('/');
    if (slash == std::string::npos) {
      SetLastError(kErrorPathNotFound);
      return {};
    }
    current.resize(slash == 0 ? 1 : slash);
    canonical = ::realpath(current.c_str(), nullptr);
  }
  std::string mount = canonical;
  std::free(canonical);
  struct stat st;
  if (::stat(mount.c_str(), &st) != 0) {
    ReportErrno();
    return {};
  }
  // Climb while the parent is on the same device.
  while (mount != "/") {
    const size_t slash = mount.rfind('/');
    const std::string parent = mount.substr(0, slash == 0 ? 1 : slash);
    struct stat up;
    // The mount point is the highest folder still on the starting device: a different st_dev means
    // the parent belongs to another file system.
    if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
    mount = parent;
  }
  // Every result but the root gets a trailing "/"; the root is already "/".
  return mount == "/" ? mount : mount + "/";
}

std::string GetExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      ReportErrno();
      return {};
    }
    // readlink does not add a terminator. A result that fills the whole buffer may be cut short,
    // so the buffer doubles and the read is repeated.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetCurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  // ERANGE means the buffer was too small; it doubles until getcwd fits.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      ReportErrno();
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace Kel::Sys
