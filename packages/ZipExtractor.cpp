// ZipExtractor.cpp: zip extraction over libzip, with the entry checks that an
// archive from an untrusted source needs.
#include "packages/ZipExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace {

// End-of-central-directory record: nothing shorter is a zip archive.
constexpr uint64_t kMinimumZipSize = 22;
constexpr uint8_t kOpsysUnix = 3;

[[noreturn]] void Fail() { throw Kel::Exception(""); }

// The target, not the archive, failed: the last error is set.
[[noreturn]] void FailOnTarget() { throw ZipTargetError(Kel::Sys::GetLastError()); }

[[noreturn]] void FailOnTarget(int err) {
  Kel::Sys::SetLastErrorFromErrno(err);
  FailOnTarget();
}

// The stored name as a path below the target ("\" read as "/"), or "" when the
// name is empty, names a folder, or could reach outside the target.
std::string CheckedEntryName(const char* stored) {
  std::string name = stored == nullptr ? "" : stored;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty() || name.front() == '/' || name.back() == '/') return {};
  if (name.find(':') != std::string::npos) return {};
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return {};
    start = end + 1;
  }
  return name;
}

bool IsLinkEntry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) Fail();
  return opsys == kOpsysUnix && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// "" when the path cannot be resolved (errno set).
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(
      realpath(path.empty() ? "." : path.c_str(), nullptr), &std::free);
  return resolved ? resolved.get() : "";
}

// A temporary file in a folder: created anew and exclusively, and removed
// again unless it was renamed into place.
class TempFile {
 public:
  TempFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (created_) unlinkat(folder_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Whatever sits at the name (a leftover, or a link someone planted) is
  // removed first; O_EXCL then refuses anything that appears meanwhile, and no
  // write can reach another file through a link.
  void Create() {
    if (unlinkat(folder_, name_.c_str(), 0) != 0 && errno != ENOENT) FailOnTarget(errno);
    fd_ = openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) FailOnTarget(errno);
    created_ = true;
  }
  int Fd() const { return fd_; }
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) FailOnTarget(errno);
  }
  void RenameTo(const std::string& finalName) {
    // rename replaces a link at the final name rather than following it.
    if (renameat(folder_, name_.c_str(), folder_, finalName.c_str()) != 0) FailOnTarget(errno);
    created_ = false;
  }

 private:
  int folder_;
  std::string name_;
  int fd_ = -1;
  bool created_ = false;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

class EntryReader {
 public:
  EntryReader(zip_t* archive, zip_uint64_t index) : file_(zip_fopen_index(archive, index, 0)) {
    if (file_ == nullptr) Fail();
  }
  ~EntryReader() { zip_fclose(file_); }
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  // Bytes read into the buffer; 0 at the end, after libzip checked the CRC.
  size_t Read(char* buffer, size_t size) {
    const zip_int64_t got = zip_fread(file_, buffer, size);
    if (got < 0) Fail();
    return static_cast<size_t>(got);
  }

 private:
  zip_file_t* file_;
};

}  // namespace

struct ZipExtractor::State {
  std::string path;
  int32_t entryCount = 0;
  zip_t* archive = nullptr;
};

ZipExtractor::ZipExtractor(const std::string& zipPath) : state_(nullptr) {
  Kel::Sys::FileInfo info;
  if (!Kel::Sys::GetFileInfo(zipPath, &info) || info.isDirectory || info.size < kMinimumZipSize) {
    Fail();
  }
  int error = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) Fail();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || count > INT32_MAX) {
    zip_discard(archive);
    Fail();
  }
  state_ = new State{zipPath, static_cast<int32_t>(count), archive};
}

ZipExtractor::~ZipExtractor() {
  if (state_ != nullptr) {
    zip_discard(state_->archive);
    delete state_;
  }
}

int32_t ZipExtractor::GetEntryCount() const { return state_->entryCount; }

void ZipExtractor::ExtractAll(const std::string& targetFolder, std::optional<uint64_t> limit) {
  uint64_t byteLimit = 0;
  if (limit) {
    byteLimit = *limit;
  } else {
    Kel::Sys::DiskSpace space;
    if (!Kel::Sys::GetDiskSpace(targetFolder.empty() ? "." : targetFolder, &space)) FailOnTarget();
    byteLimit = space.available;
  }
  const std::string root = RealPath(targetFolder);
  if (root.empty()) FailOnTarget(errno);
  // Entries may share their data, so the sizes they declare together are
  // capped before anything is written.
  uint64_t declaredTotal = 0;
  for (int32_t i = 0; i < state_->entryCount; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(state_->archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0) {
      Fail();
    }
    if (st.size > byteLimit - declaredTotal) throw ZipLimitError();
    declaredTotal += st.size;
  }
  std::vector<char> buffer(64 * 1024);

  for (int32_t i = 0; i < state_->entryCount; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(state_->archive, index, ZIP_FL_ENC_RAW, &st) != 0) Fail();
    constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    if ((st.valid & kNeeded) != kNeeded) Fail();

    const std::string name = CheckedEntryName(st.name);
    if (name.empty() || IsLinkEntry(state_->archive, index)) Fail();

    // The folder the file goes into must exist and, links resolved, lie
    // inside the target.
    const std::string destination = JoinPath(targetFolder, name);
    const size_t slash = destination.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
    const std::string fileName = destination.substr(slash == std::string::npos ? 0 : slash + 1);
    // A folder the archive names that is not there is the archive's fault.
    const std::string realFolder = RealPath(folder);
    if (realFolder.empty() || !IsSubPath(root, realFolder)) Fail();
    Descriptor folderFd(open(realFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Get() < 0) FailOnTarget(errno);

    TempFile temp(folderFd.Get(), "." + fileName + ".part");
    temp.Create();
    {
      EntryReader reader(state_->archive, index);
      uint64_t written = 0;
      // Read until libzip reports the end, where it checks the CRC; data
      // beyond the declared size is refused at once.
      for (;;) {
        const size_t got = reader.Read(buffer.data(), buffer.size());
        if (got == 0) break;
        written += got;
        if (written > st.size) Fail();
        if (!Kel::Sys::WriteFile(temp.Fd(), buffer.data(), got)) FailOnTarget();
      }
      if (written != st.size) Fail();
    }
    const timespec times[2] = {{static_cast<time_t>(st.mtime), 0},
                               {static_cast<time_t>(st.mtime), 0}};
    if (futimens(temp.Fd(), times) != 0) FailOnTarget(errno);
    temp.Close();
    temp.RenameTo(fileName);
  }
}
