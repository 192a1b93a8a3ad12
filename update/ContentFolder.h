// ContentFolder.h: the figures of the folder options page: where the planet
// data lives, how much room its volume has free, how much the data already
// takes and how much it still needs.
//
// Called on the UI thread only; the used-space cache has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ContentFolder {

inline constexpr uint64_t kMinimumRequiredSpace = 1073741824;  // 1 GiB
inline constexpr uint32_t kUsedSpaceCacheSeconds = 60;

// The public-users-data parent folder as recorded from the machine setting
// PublicUsersDataParentFolder.
std::string GetPath();
// Bytes available to this user on the volume of `folder` ("" means GetPath);
// 0 when they cannot be read.
uint64_t GetFreeSpace(const std::string& folder);
// The sizes of all files below the public-users-data folder added up; the
// figure is kept for a minute of the monotonic clock.
uint64_t GetUsedSpace();
// What the planet data still needs: the bytes its packages take when
// complete, less what is used, plus 1 GiB of headroom; never below 1 GiB.
uint64_t GetRequiredSpace();

// Test-only. Replaces the content download's total package size; empty
// restores it.
void SetTotalArchiveSizeForTesting(std::function<uint64_t()> total);
// Test-only. Forgets the cached used size.
void ResetCacheForTesting();

}  // namespace ContentFolder
