// ZipManager.h: the process-wide keeper of package archives and of the file
// descriptors that say what each package entry must contain.
//
// No object: module-level state behind functions.
//  - Descriptors: every "*.xbc" file of "file_descs/" below the base
//    directory is read into one map keyed by entry name; loading again only
//    adds (a name already known keeps its record).
//  - Archives: GetZip hands every caller asking for the same file (spelled in
//    any case, with either separator) the same open Kel::Zip while anyone
//    holds it. The map itself never keeps an archive alive.
//  - Per-thread cache: while a ZipCacheScope lives on a thread, the archives
//    that GetZip opens on that thread stay open; they commit and close when
//    the outermost scope ends.
//
// Locks: "ZipManager" serialises GetZip and is taken before an archive's
// "Zip Mutex", never after it; nothing here takes it while an archive lock is
// held. The descriptor map has its own reader/writer lock, a leaf: lookups
// from inside an archive's verification take it without any lock order
// problem. A new archive for a file waits until the previous archive of that
// file has finished its closing commit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packages/FileDesc.h"
#include "packages/Zip.h"

namespace Kel::ZipManager {

// Stores `dir` as the base directory when it differs, then LoadFileDescs.
bool SetDirectory(const std::string& dir);
std::string GetDirectory();

// The whole map, without a lock: for readers that run after SetDirectory.
const FileDescMap& GetFileDescs();
// The descriptor of `name` (exact bytes) or null. The pointer stays valid for
// the life of the process.
const FileDesc* FindFileDesc(const std::string& name);
// Reads every descriptor file; true when each was read whole and carried
// version 1. A file that fails part-way contributes nothing; a file with
// another version still contributes its records. A file is read only when
// it is a regular file of at most kMaxFileDescFileSize bytes; one that
// cannot be read is told on the error output. A folder named like a
// descriptor file counts as a file that cannot be read.
bool LoadFileDescs();
inline constexpr uint32_t kMaxFileDescFileSize = 128u << 20;

// The first descriptor file that the last LoadFileDescs did not take whole,
// and why (the system error of its read, or kErrorFileCorrupt for a damaged
// file or another version); none after a load that took every file whole.
struct FileDescFailure {
  std::string path;
  uint32_t error = 0;
};
std::optional<FileDescFailure> GetFileDescFailure();
// The folder the descriptor files are read from.
std::string GetFileDescFolder();

// The shared archive of `path`, opened with `mode` (Kel::Zip::Mode bits), or
// raised to writing when it is already open without it. Throws what the
// archive's constructor throws, and then remembers nothing new.
std::shared_ptr<Zip> GetZip(const std::string& path, uint32_t mode);
// The archive of `path` when one is open, without opening it; else null.
std::shared_ptr<Zip> FindOpenZip(const std::string& path);

struct ZipCache {
  uint32_t scopeCount = 0;
  std::vector<std::shared_ptr<Zip>> archives;
};

// Keeps the archives that GetZip opens on this thread alive until the
// outermost scope on the thread ends. Nested scopes share one cache.
class ZipCacheScope {
 public:
  ZipCacheScope();
  ~ZipCacheScope();
  ZipCacheScope(const ZipCacheScope&) = delete;
  ZipCacheScope& operator=(const ZipCacheScope&) = delete;
};

// Test-only: forgets every descriptor and the base directory.
void ResetFileDescsForTesting();

}  // namespace Kel::ZipManager
