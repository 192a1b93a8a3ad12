// ZipManager.cpp: descriptor map, shared archives and the per-thread cache.
#include "packages/ZipManager.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/DirectoryWalker.h"
#include "core/FilesAndPaths.h"
#include "core/KelMemoryStream.h"
#include "core/NamedLock.h"
#include "platform/LastError.h"

namespace Kel::ZipManager {
namespace {

const std::string kFileDescFolder = "file_descs/";

struct Descriptors {
  std::shared_mutex mutex;  // leaf lock over map, directory and failure
  FileDescMap map;
  std::string directory;
  std::optional<FileDescFailure> failure;
};

// One per file ever asked for: the archive while it lives, and the gate its
// successor waits on while it commits.
struct ArchiveSlot {
  std::weak_ptr<Zip> zip;
  std::shared_ptr<Zip::OpenGate> gate;
};

struct Archives {
  NamedLock lock{"ZipManager", true, true};
  std::map<std::string, ArchiveSlot> map;
};

// Built on first use and never destroyed, so that archives released by
// threads ending after main returns still find them.
Descriptors& GetDescriptors() {
  static auto* descriptors = new Descriptors;
  return *descriptors;
}

Archives& GetArchives() {
  static auto* archives = new Archives;
  return *archives;
}

thread_local std::unique_ptr<ZipCache> t_cache;

}  // namespace

bool SetDirectory(const std::string& dir) {
  Descriptors& d = GetDescriptors();
  {
    std::unique_lock lock(d.mutex);
    if (dir != d.directory) d.directory = dir;
  }
  return LoadFileDescs();
}

std::string GetDirectory() {
  Descriptors& d = GetDescriptors();
  std::shared_lock lock(d.mutex);
  return d.directory;
}

const FileDescMap& GetFileDescs() { return GetDescriptors().map; }

const FileDesc* FindFileDesc(const std::string& name) {
  Descriptors& d = GetDescriptors();
  std::shared_lock lock(d.mutex);
  const auto it = d.map.find(name);
  return it == d.map.end() ? nullptr : &it->second;
}

bool LoadFileDescs() {
  Descriptors& d = GetDescriptors();
  const std::string folder = GetFileDescFolder();
  std::vector<std::string> files;
  DirectoryWalker(folder, "*.xbc").CollectFiles(files, false);
  std::optional<FileDescFailure> failure;
  auto fail = [&failure](const std::string& file, uint32_t error) {
    if (!failure) failure = FileDescFailure{file, error};
  };
  for (const std::string& file : files) {
    KelMemoryStream stream;
    Sys::SetLastError(Sys::kErrorSuccess);
    if (!stream.LoadFromFile(file, kMaxFileDescFileSize)) {
      // No error: the file was read and held nothing, not even its version.
      if (Sys::GetLastError() == Sys::kErrorSuccess) {
        fail(file, Sys::kErrorFileCorrupt);
        continue;
      }
      ReportUnreadableUnlessMissing(file, kMaxFileDescFileSize, "its entries are not described");
      fail(file, Sys::GetLastError());
      continue;
    }
    if (stream.ReadNumber<uint16_t>() != kFileDescVersion) fail(file, Sys::kErrorFileCorrupt);
    FileDescMap fresh;
    ReadFileDescMap(stream, fresh);
    if (!stream.IsGood()) {
      fail(file, Sys::kErrorFileCorrupt);
      continue;
    }
    std::unique_lock lock(d.mutex);
    for (auto& record : fresh) d.map.emplace(record.first, std::move(record.second));
  }
  // A folder in a descriptor file's place hides the entries that file names.
  DirectoryWalker(folder, "*.xbc").Walk(
      [&fail](const std::string& parent, const std::string& name) { fail(parent + name, Sys::kErrorBadFileType); },
      false, true, false);
  const bool result = !failure.has_value();
  std::unique_lock lock(d.mutex);
  d.failure = std::move(failure);
  return result;
}

std::optional<FileDescFailure> GetFileDescFailure() {
  Descriptors& d = GetDescriptors();
  std::shared_lock lock(d.mutex);
  return d.failure;
}

std::string GetFileDescFolder() { return JoinPath(GetDirectory(), kFileDescFolder); }

std::shared_ptr<Zip> GetZip(const std::string& path, uint32_t mode) {
  const std::string key = NormalizePath(path);
  Archives& archives = GetArchives();
  NamedLockGuard guard(archives.lock);
  auto it = archives.map.find(key);
  if (it != archives.map.end()) {
    if (std::shared_ptr<Zip> live = it->second.zip.lock()) {
      live->AdjustMode(mode);
      return live;
    }
  }
  // The gate outlives the archive that holds it: an archive still closing
  // on another thread makes this open wait until its commit is done.
  std::shared_ptr<Zip::OpenGate> gate =
      it != archives.map.end() ? it->second.gate : std::make_shared<Zip::OpenGate>(1);
  auto zip = std::make_shared<Zip>(key, mode, gate);
  ArchiveSlot& slot = archives.map[key];
  slot.zip = zip;
  slot.gate = std::move(gate);
  if (t_cache) t_cache->archives.push_back(zip);
  return zip;
}

std::shared_ptr<Zip> FindOpenZip(const std::string& path) {
  const std::string key = NormalizePath(path);
  Archives& archives = GetArchives();
  NamedLockGuard guard(archives.lock);
  const auto it = archives.map.find(key);
  return it == archives.map.end() ? nullptr : it->second.zip.lock();
}

ZipCacheScope::ZipCacheScope() {
  if (!t_cache) t_cache = std::make_unique<ZipCache>();
  ++t_cache->scopeCount;
}

ZipCacheScope::~ZipCacheScope() {
  if (--t_cache->scopeCount != 0) return;
  // Released here, on this thread; each last reference commits its archive.
  std::unique_ptr<ZipCache> cache = std::move(t_cache);
}

void ResetFileDescsForTesting() {
  Descriptors& d = GetDescriptors();
  std::unique_lock lock(d.mutex);
  d.map.clear();
  d.directory.clear();
  d.failure.reset();
}

}  // namespace Kel::ZipManager
