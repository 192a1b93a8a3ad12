// NamedMutex.cpp: named mutexes over flock(2).
#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/LastError.h"
#include "platform/SpecialFolders.h"
#include "platform/Wait.h"

namespace Kel::Sys {
namespace {

// Timed waits retry a non-blocking flock at this interval, with the last sleep cut short at the
// deadline.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// mkdir -p; the last folder gets `mode`.
bool MakeFolders(const std::string& folder, mode_t mode) {
  // Starting at 1 skips the leading slash, so "/run/u/kel" makes "/run", "/run/u" and then
  // "/run/u/kel" with `mode`; an existing entry (EEXIST) of any kind is passed over and checked
  // later by GetNamedMutexFolder.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string prefix = folder.substr(0, pos);
    // Intermediate folders ask for 0777, which the process umask narrows.
    const mode_t m = pos == folder.size() ? mode : 0777;
    if (::mkdir(prefix.c_str(), m) != 0 && errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  return true;
}

// The shared temporary folder may hold a "kel-<uid>" made by someone else to
// catch or block our locks; only a real folder of our own, closed to others,
// is used there.
bool IsPrivateFolder(const std::string& folder) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR test
  // below.
  if (::lstat(folder.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // Any group or other permission bit, as in mode 0750, rejects the folder.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

std::string GetPath(const std::string& name) {
  // Each call makes and checks the folder again; "" means GetNamedMutexFolder has already set the
  // last error.
  const std::string folder = GetNamedMutexFolder();
  if (folder.empty()) return {};
  return folder + "/" + SanitizeMutexName(name) + ".lock";
}

// Scans /proc/locks for a granted exclusive flock on the file. Blocked
// requests ("->") are waiters, not holders.
bool IsFileLocked(const struct stat& st) {
  FILE* file = std::fopen("/proc/locks", "re");
  // Without /proc/locks no holder is found, and OpenNamedMutex reports error 2.
  if (file == nullptr) return false;
  const unsigned devMajor = major(st.st_dev);
  const unsigned devMinor = minor(st.st_dev);
  const unsigned long long inode = st.st_ino;
  bool found = false;
  char line[512];
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strstr(line, "->") != nullptr) continue;
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned lineMajor = 0, lineMinor = 0;
    unsigned long long lineInode = 0;
    // A line such as "1: FLOCK ADVISORY WRITE 1234 08:02:131 0 EOF" gives kind FLOCK, access
    // WRITE, pid 1234, device 8:2 read as hex and inode 131 read as decimal; a line that does not
    // yield all seven fields is skipped.
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid,
                    &lineMajor, &lineMinor, &lineInode) != 7) {
      continue;
    }
    found = std::strcmp(kind, "FLOCK") == 0 && std::strcmp(access, "WRITE") == 0 &&
            lineMajor == devMajor && lineMinor == devMinor && lineInode == inode;
  }
  std::fclose(file);
  return found;
}

}  // namespace

std::string ChooseNamedMutexFolder(bool* shared) {
  std::string folder;
  std::string runtime;
  if (shared != nullptr) *shared = false;
  // A folder from KEL_LOCK_DIR or XDG_RUNTIME_DIR leaves shared false, so GetNamedMutexFolder does
  // not apply the private-folder test to it.
  if (GetEnvironmentVariable("KEL_LOCK_DIR", &folder) && !folder.empty()) {
    // Chosen by the caller: used as it is.
  } else if (GetEnvironmentVariable("XDG_RUNTIME_DIR", &runtime) && !runtime.empty()) {
    folder = runtime + "/kel";
  } else {
    folder = GetTempFolderPath() + "/kel-" + std::to_string(::geteuid());
    if (shared != nullptr) *shared = true;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string GetNamedMutexFolder() {
  bool shared = false;
  const std::string folder = ChooseNamedMutexFolder(&shared);
  if (!MakeFolders(folder, 0700)) return {};
  if (shared && !IsPrivateFolder(folder)) return {};
  // A file in the folder's place: mkdir only said that something exists.
  struct stat st;
  // stat follows links, so outside the shared fallback a link to a folder is accepted here.
  if (::stat(folder.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    // Set directly because ErrnoToWindowsError would turn ENOTDIR into 3.
    SetLastError(kErrnoBit | ENOTDIR);  // "Not a directory", not "path not found"
    return {};
  }
  return folder;
}

std::string SanitizeMutexName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    // Only these 64 byte values pass, and "%" itself is escaped, so two names never share a form:
    // "a/b" gives "a%2Fb", while "a%2Fb" gives "a%252Fb".
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  if (out.size() <= kMaxMutexFileStem) return out;
  // Too long for a file name: a prefix and a digest of the whole name. "~"
  // never appears in a sanitised name, so no shorter name can meet this form.
  size_t keep = kMaxMutexFileStem - 1 - 32;
  while (keep > 0 && (out[keep - 1] == '%' || (keep > 1 && out[keep - 2] == '%'))) --keep;
  out.resize(keep);
  out += '~';
  for (uint64_t seed : {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull}) {
    uint64_t hash = seed;  // FNV-1a, twice with different bases: 128 bits
    // The digest covers the original name, not its escaped form; each 64-bit hash adds 16 hex
    // digits, most significant first.
    for (unsigned char c : name) {
      hash ^= c;
      hash *= 0x100000001b3ull;
    }
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 0xF];
  }
  return out;
}

MutexHandle CreateNamedMutex(const std::string& name) {
  const std::string path = GetPath(name);
  if (path.empty()) return kInvalidMutexHandle;
  // O_NOFOLLOW makes open fail when the lock file is a symbolic link; a missing file is created
  // with mode 0600.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return kInvalidMutexHandle;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    SetLastError(kErrorSuccess);
  } else if (errno == EWOULDBLOCK) {
    SetLastError(kErrorAlreadyExists);
  } else {
    // errno is saved before close, which may change it.
    const int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(err);
    return kInvalidMutexHandle;
  }
  return fd;
}

MutexHandle OpenNamedMutex(const std::string& name) {
  const std::string path = GetPath(name);
  if (path.empty()) return kInvalidMutexHandle;
  // Without O_CREAT a missing file fails with ENOENT, giving error 2, the same answer as a file
  // nobody holds; flock needs no write access, so reading is enough.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return kInvalidMutexHandle;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !IsFileLocked(st)) {
    ::close(fd);
    SetLastError(kErrorFileNotFound);
    return kInvalidMutexHandle;
  }
  SetLastError(kErrorSuccess);
  return fd;
}

uint32_t WaitNamedMutex(MutexHandle handle, uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) {
    while (::flock(handle, LOCK_EX) != 0) {
      if (errno != EINTR) {
        SetLastErrorFromErrno(errno);
        return kWaitFailed;
      }
    }
    return kWaitObject0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Example with timeoutMs 25: tries near 0, 10 and 20 ms, sleeps the remaining 5, tries once
    // more at 25 and then returns kWaitTimeout; timeoutMs 0 gives a single try.
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) return kWaitObject0;
    // EINTR is treated like a busy lock and retried after the next sleep.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      SetLastErrorFromErrno(errno);
      return kWaitFailed;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return kWaitTimeout;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval,
                                                                               deadline - now));
  }
}

bool ReleaseNamedMutex(MutexHandle handle) {
  if (::flock(handle, LOCK_UN) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool CloseNamedMutex(MutexHandle handle) {
  if (::close(handle) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace Kel::Sys
