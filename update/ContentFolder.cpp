// ContentFolder.cpp: the four figures and the used-space cache.
#include "update/ContentFolder.h"

#include <chrono>
#include <utility>

#include "config/AppFolders.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "platform/Clock.h"
#include "update/ContentDownload.h"

namespace ContentFolder {
namespace {

// Cached used-space figure: `computed` tells a first call apart from a stored size of 0, and
// `nextRefresh` is the monotonic time after which the figure is measured again;
// ResetCacheForTesting restores this default state.
struct UsedSpaceCache {
  bool computed = false;
  Kel::Sys::MonotonicTime nextRefresh;
  uint64_t bytes = 0;
};

UsedSpaceCache g_cache;
std::function<uint64_t()> g_totalForTesting;

uint64_t TotalArchiveSize() {
  // A test hook, while set, replaces the content download's total, so GetRequiredSpace can be
  // checked without any package index.
  if (g_totalForTesting) return g_totalForTesting();
  return Kel::ContentDownload::GetTotalArchiveSize();
}

}  // namespace

std::string GetPath() { return AppFolders::GetPublicUsersDataParentFolder(); }

uint64_t GetFreeSpace(const std::string& folder) {
  const std::string path = folder.empty() ? GetPath() : folder;
  uint64_t capacity = 0;
  uint64_t free = 0;
  uint64_t available = 0;
  try {
    // Only the bytes available to this user are returned; a Kel::Exception from the query yields 0
    // instead.
    GetSpaceInfo(path, capacity, free, available);
  } catch (Kel::Exception&) {
    return 0;
  }
  return available;
}

uint64_t GetUsedSpace() {
  const Kel::Sys::MonotonicTime now = Kel::Sys::GetMonotonicTime();
  // A figure measured at time t is reused until t + 60 s; the first call after that walks the
  // folder again.
  if (!g_cache.computed || g_cache.nextRefresh < now) {
    g_cache.computed = true;
    g_cache.nextRefresh = now + std::chrono::seconds(kUsedSpaceCacheSeconds);
    g_cache.bytes = GetDirectorySize(AppFolders::GetPublicUsersDataFolder());
  }
  return g_cache.bytes;
}

uint64_t GetRequiredSpace() {
  const uint64_t total = TotalArchiveSize();
  const uint64_t used = GetUsedSpace();
  // Unsigned: with everything present, total - used would wrap around.
  if (used >= total) return kMinimumRequiredSpace;
  // With total 10 GiB and used 4 GiB, this gives 6 + 1 = 7 GiB; with used 12 GiB, the branch above
  // gives just 1 GiB.
  return total - used + kMinimumRequiredSpace;
}

void SetTotalArchiveSizeForTesting(std::function<uint64_t()> total) {
  g_totalForTesting = std::move(total);
}

void ResetCacheForTesting() { g_cache = UsedSpaceCache(); }

}  // namespace ContentFolder
