// RegistryStore.cpp: registry scopes as files, with atomic locked writes.
#include "platform/RegistryStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "platform/LastError.h"

namespace Kel::Sys {
namespace {

// Path overrides set by SetFilesForTesting; an empty string means FilePath computes the usual
// location.
std::mutex g_testFilesMutex;
std::string g_testUserFile;
std::string g_testMachineFile;
// Atomic so a hook can be set while another thread is writing; null means no hook.
std::atomic<RegistryStore::WriteHook> g_writeHook{nullptr};

// Missing is kept apart from Failed so a write can start from an empty store when there is no file
// yet, but never when reading failed.
enum class ReadResult { Ok, Missing, Failed };

// HOME wins when set and non-empty; otherwise the user's password entry. A 16384-byte buffer too
// small for the entry makes getpwuid_r fail, and the result is empty.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t FileMode(RegistryRoot root) { return root == RegistryRoot::CurrentUser ? 0600 : 0644; }
mode_t FolderMode(RegistryRoot root) { return root == RegistryRoot::CurrentUser ? 0700 : 0755; }

// mkdir -p; true when the folder exists afterwards.
bool MakeFolders(const std::string& folder, mode_t mode) {
  struct stat st;
  // stat follows symlinks, so a link to a folder counts as the folder. Recursion stops at an
  // existing ancestor, at last "/" or "."; EEXIST from mkdir is accepted because another process
  // may create the folder between stat and mkdir.
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    SetLastErrorFromErrno(ENOTDIR);
    return false;
  }
  if (errno != ENOENT) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const std::string parent = ParentFolder(folder);
  if (parent != folder && !MakeFolders(parent, mode)) return false;
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

ReadResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  // Without O_NONBLOCK a FIFO in the file's place would hold the open (and
  // every read and write of the settings) until some writer came along.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::Missing;
    SetLastErrorFromErrno(errno);
    return ReadResult::Failed;
  }
  // A directory or device in the file's place is reported as a failure rather than read; EISDIR
  // stands for any non-regular file.
  struct stat st;
  int statError = 0;
  if (::fstat(fd, &st) != 0) {
    statError = errno;
  } else if (!S_ISREG(st.st_mode)) {
    statError = EISDIR;
  } else if (static_cast<uint64_t>(st.st_size) > RegistryStore::kMaxFileSize) {
    statError = EFBIG;
  }
  if (statError != 0) {
    SetLastErrorFromErrno(statError);
    ::close(fd);
    return ReadResult::Failed;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      ::close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // The size is checked again while reading because the file can grow after fstat.
    if (out.size() > RegistryStore::kMaxFileSize) {
      SetLastErrorFromErrno(EFBIG);
      ::close(fd);
      return ReadResult::Failed;
    }
  }
  ::close(fd);
  return ReadResult::Ok;
}

// The store as readers see it: anything that cannot be read is empty.
RegistryFile LoadForReading(RegistryRoot root) {
  const std::string path = RegistryStore::FilePath(root);
  std::string text;
  // No path, a missing file and an unreadable one all read as an empty store.
  if (path.empty() || ReadWholeFile(path, text) != ReadResult::Ok) return RegistryFile();
  return RegistryFile::Parse(text);
}

void CallHook(RegistryStore::WriteStage stage) {
  if (auto hook = g_writeHook.load()) hook(stage);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Temp file, fsync, rename over `path`, fsync of the folder.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // The data goes out in two halves so the hook runs with the temp file partly written.
  const size_t half = text.size() / 2;
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text.data(), half);
  if (ok) {
    CallHook(RegistryStore::WriteStage::TempPartlyWritten);
    ok = WriteAll(fd, text.data() + half, text.size() - half) && ::fsync(fd) == 0;
  }
  // When close fails after a good write its errno is reported; otherwise errno is restored so the
  // error set below is the first failure's.
  const int savedErrno = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
  } else {
    errno = savedErrno;
  }
  if (ok) {
    CallHook(RegistryStore::WriteStage::TempSynced);
    // rename replaces the old file in one step: readers see either the old or the new text, never
    // a partial one.
    ok = ::rename(temp.c_str(), path.c_str()) == 0;
  }
  if (!ok) {
    SetLastErrorFromErrno(errno);
    ::unlink(temp.c_str());
    return false;
  }
  CallHook(RegistryStore::WriteStage::Renamed);
  // Syncing the folder makes the rename itself durable; its failure is ignored because the new
  // file is already in place.
  int dirFd = ::open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

// Temp files left by a writer that died; only called under the lock.
void RemoveLeftoverTempFiles(const std::string& path) {
  const std::string folder = ParentFolder(path);
  const size_t slash = path.rfind('/');
  const std::string prefix =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) ::unlink((folder + "/" + name).c_str());
  }
  ::closedir(dir);
}

class FileLock {
 public:
  explicit FileLock(const std::string& path, mode_t mode) {
    // O_NONBLOCK keeps a FIFO at the lock path from blocking the open; the lock file is created
    // with the scope's file mode when absent.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd_ < 0) {
      SetLastErrorFromErrno(errno);
      return;
    }
    // Only a plain file is a lock all writers agree on.
    struct stat st;
    const int statError = ::fstat(fd_, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EACCES);
    if (statError != 0) {
      SetLastErrorFromErrno(statError);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    // flock blocks until the lock is free; a signal interrupting the wait retries it, any other
    // error leaves the lock not held.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        SetLastErrorFromErrno(errno);
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One locked read-modify-write. `change` returns false when nothing changed.
bool ModifyStore(RegistryRoot root, const std::function<bool(RegistryFile&)>& change) {
  const std::string path = RegistryStore::FilePath(root);
  if (path.empty()) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  // The folder must exist before the lock file can be created in it.
  if (!MakeFolders(ParentFolder(path), FolderMode(root))) return false;
  FileLock lock(path + ".lock", FileMode(root));
  if (!lock.Held()) return false;
  // Stale temp files are cleared only after the lock is held, so a writer busy with its own temp
  // file is never disturbed.
  RemoveLeftoverTempFiles(path);
  std::string text;
  const ReadResult read = ReadWholeFile(path, text);
  if (read == ReadResult::Failed) return false;  // never rewrite from an empty model
  RegistryFile file = RegistryFile::Parse(text);
  // When the change reports nothing changed the file is left untouched and the call still
  // succeeds.
  if (!change(file)) return true;
  if (file.BadLineCount() > 0 && !ReplaceFile(path + ".bak", text, FileMode(root))) return false;
  return ReplaceFile(path, file.Format(), FileMode(root));
}

// Every "\"-separated part must be 1 to kMaxKeyNameLength bytes: "A\B" passes, while "", "\A",
// "A\" and "A\\B" fail on an empty part.
bool ValidKeyPath(const std::string& key) {
  if (key.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = key.find('\\', start);
    const size_t length = (end == std::string::npos ? key.size() : end) - start;
    if (length == 0 || length > RegistryStore::kMaxKeyNameLength) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

// Order: a test override, then KEL_REGISTRY_DIR with user.ini or machine.ini, then a fixed system
// path for the machine scope, XDG_CONFIG_HOME for the user, and last the home folder; empty when
// no home is known.
std::string RegistryStore::FilePath(RegistryRoot root) {
  {
    std::lock_guard<std::mutex> guard(g_testFilesMutex);
    const std::string& fixed =
        root == RegistryRoot::CurrentUser ? g_testUserFile : g_testMachineFile;
    if (!fixed.empty()) return fixed;
  }
  const char* dir = std::getenv("KEL_REGISTRY_DIR");
  if (dir != nullptr && *dir != '\0') {
    return std::string(dir) + (root == RegistryRoot::CurrentUser ? "/user.ini" : "/machine.ini");
  }
  if (root == RegistryRoot::LocalMachine) return "/var/lib/tallisk/registry.ini";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // XDG: a relative value is invalid and is ignored.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/tallisk/registry.ini";
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/.config/tallisk/registry.ini";
}

void RegistryStore::SetFilesForTesting(const std::string& user, const std::string& machine) {
  std::lock_guard<std::mutex> guard(g_testFilesMutex);
  g_testUserFile = user;
  g_testMachineFile = machine;
}

void RegistryStore::SetWriteHookForTesting(WriteHook hook) { g_writeHook.store(hook); }

bool RegistryStore::KeyExists(RegistryRoot root, const std::string& key) {
  if (LoadForReading(root).KeyExists(key)) return true;
  SetLastError(kErrorFileNotFound);
  return false;
}

bool RegistryStore::QueryValue(RegistryRoot root, const std::string& key,
                               const std::string& name, RegistryValue& out) {
  const RegistryFile file = LoadForReading(root);
  if (const RegistryValue* value = file.FindValue(key, name)) {
    out = *value;
    return true;
  }
  SetLastError(kErrorFileNotFound);
  return false;
}

bool RegistryStore::CreateKey(RegistryRoot root, const std::string& key) {
  if (!ValidKeyPath(key)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // Returns true also when the key already existed, since ModifyStore treats "nothing changed" as
  // success.
  return ModifyStore(root, [&](RegistryFile& file) { return file.CreateKey(key); });
}

bool RegistryStore::SetValue(RegistryRoot root, const std::string& key, const std::string& name,
                             uint32_t type, const std::string& data) {
  if (!ValidKeyPath(key) || name.empty() || name.size() > kMaxValueNameLength) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return ModifyStore(root, [&](RegistryFile& file) {
    const RegistryValue* existing = file.FindValue(key, name);
    // Skipping an identical value avoids rewriting the file and its backup.
    if (existing != nullptr && existing->type == type && existing->data == data) return false;
    file.SetValue(key, name, type, data);
    return true;
  });
}

bool RegistryStore::EnumValueNames(RegistryRoot root, const std::string& key,
                                   std::vector<std::string>& names) {
  names.clear();
  const RegistryFile file = LoadForReading(root);
  if (!file.KeyExists(key)) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  // A key that exists only as the parent of listed keys yields success with no names.
  if (const RegistryKey* listed = file.FindKey(key)) {
    for (const auto& value : listed->values) names.push_back(value.name);
  }
  return true;
}

}  // namespace Kel::Sys
