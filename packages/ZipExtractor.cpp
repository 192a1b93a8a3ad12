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

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(
      realpath(path.empty() ? "." : path.c_str(), nullptr), &std::free);
  if (!resolved) {
    Kel::Sys::SetLastErrorFromErrno(errno);
    Fail();
  }
  return resolved.get();
}

// Closes a descriptor and, unless released, removes the temporary file it wrote.
class TempFile {
 public:
  TempFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd_ = -1;
  void Release() { name_.clear(); }

 private:
  int folder_;
  std::string name_;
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

void ZipExtractor::ExtractAll(const std::string& targetFolder, uint64_t byteLimit) {
  if (byteLimit == 0) {
    Kel::Sys::DiskSpace space;
    if (!Kel::Sys::GetDiskSpace(targetFolder.empty() ? "." : targetFolder, &space)) Fail();
    byteLimit = space.available;
  }
  const std::string root = RealPath(targetFolder);
  // Entries may share their data, so the sizes they declare together are
  // capped before anything is written.
  uint64_t declaredTotal = 0;
  for (int32_t i = 0; i < state_->entryCount; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(state_->archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0 || st.size > byteLimit - declaredTotal) {
      Fail();
    }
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
    const std::string realFolder = RealPath(folder);
    if (!IsSubPath(root, realFolder)) Fail();
    Descriptor folderFd(open(realFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Get() < 0) {
      Kel::Sys::SetLastErrorFromErrno(errno);
      Fail();
    }

    TempFile temp(folderFd.Get(), "." + fileName + ".part");
    temp.fd_ = openat(folderFd.Get(), ("." + fileName + ".part").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (temp.fd_ < 0) {
      Kel::Sys::SetLastErrorFromErrno(errno);
      temp.Release();
      Fail();
    }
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
        if (!Kel::Sys::WriteFile(temp.fd_, buffer.data(), got)) Fail();
      }
      if (written != st.size) Fail();
    }
    const timespec times[2] = {{static_cast<time_t>(st.mtime), 0},
                               {static_cast<time_t>(st.mtime), 0}};
    if (futimens(temp.fd_, times) != 0) Fail();
    const int fd = temp.fd_;
    temp.fd_ = -1;
    if (close(fd) != 0) Fail();
    // rename replaces a link at the final name rather than following it.
    if (renameat(folderFd.Get(), ("." + fileName + ".part").c_str(), folderFd.Get(),
                 fileName.c_str()) != 0) {
      Kel::Sys::SetLastErrorFromErrno(errno);
      Fail();
    }
    temp.Release();
  }
}
