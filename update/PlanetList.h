// PlanetList.h: the planets of the planet data and their packages, read from
// "planet_list.xbc", and the queries on them.
//
// File layout (compact counts and strings of KelMemoryStream, numbers
// little-endian):
//   u16 version (ignored), count of planets, per planet: u16 id, name,
//   display name, count of packages, per package: u16 id, name, display name.
//
// The list is process-wide. It is loaded on the UI thread before any thread
// that reads it is started, and read without a lock afterwards; it must not be
// reloaded while such threads run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kel::ContentDownload {

struct PackageInfo {
  uint16_t id = 0;
  // Empty, or starting with '*': hidden from the user.
  std::string name;
  std::string displayName;
};

struct PlanetInfo {
  uint16_t id = 0;
  std::string name;
  std::string displayName;
  std::vector<PackageInfo> packages;  // in file order
};

bool IsHiddenPackage(const PackageInfo& package);

// Replaces the list with the file's planets. A file that cannot be read (not
// a regular file, or larger than kMaxPlanetListSize) leaves the list as it
// was and, unless it is missing, is told on the error output; a damaged one
// gives the planets read up to the damage, the last one possibly with empty
// fields.
void LoadPlanetList(const std::string& path);
inline constexpr uint32_t kMaxPlanetListSize = 16u << 20;

// Empties the list, as at process start; for tests, which share one process.
void ResetPlanetListForTesting();

// The list, in file order.
const std::vector<PlanetInfo>& GetPlanetList();

// Ids of all packages of all planets in list order; hidden ones only when
// `includeHidden`.
std::vector<uint16_t> GetPackageIds(bool includeHidden);

// Planet display name + " - " + package display name for the first package
// with this id; "" when no planet has it.
std::string GetPackageDisplayName(uint16_t packageId);

// The packages that the machine-wide setting "ReqPlanetList" demands, as
// "planet:package" pairs separated by ','. Pairs naming a planet or package
// that is not in the list are dropped; adjacent repeats are merged.
std::vector<uint16_t> GetRequiredPackages();

// A package or planet id written as text: decimal digits only (blanks around
// them allowed), at most 65535; anything else gives 0, which no package has.
uint16_t ParsePackageId(const std::string& text);

}  // namespace Kel::ContentDownload
