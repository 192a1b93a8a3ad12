// PlanetList.cpp: reading "planet_list.xbc" and the queries on the list.
#include "update/PlanetList.h"

#include <algorithm>

#include "config/RegistrySettings.h"
#include "core/KelMemoryStream.h"
#include "core/TextUtils.h"

namespace Kel::ContentDownload {
namespace {

std::vector<PlanetInfo>& PlanetList() {
  static std::vector<PlanetInfo> planets;
  return planets;
}

// Counts are only hints for reserving: a damaged file may claim any count,
// and the loops below end when the data does.
constexpr uint32_t kReserveLimit = 1024;

void ReadPackages(KelMemoryStream& stream, std::vector<PackageInfo>& packages) {
  const uint32_t count = stream.ReadCount();
  if (count < kReserveLimit) packages.reserve(count);
  // Every read takes at least two bytes or fails the stream, so a huge count
  // costs no more than the data holds.
  for (uint32_t i = 0; i < count && stream.IsGood(); ++i) {
    PackageInfo package;
    package.id = stream.ReadNumber<uint16_t>();
    stream.ReadString(package.name);
    stream.ReadString(package.displayName);
    packages.push_back(std::move(package));
  }
}

}  // namespace

bool IsHiddenPackage(const PackageInfo& package) {
  return package.name.empty() || package.name.front() == '*';
}

void LoadPlanetList(const std::string& path) {
  KelMemoryStream stream(128);
  if (!stream.LoadFromFile(path)) return;

  std::vector<PlanetInfo>& planets = PlanetList();
  stream.Skip(2);  // version
  planets.clear();
  const uint32_t count = stream.ReadCount();
  if (count < kReserveLimit) planets.reserve(count);
  for (uint32_t i = 0; i < count && stream.IsGood(); ++i) {
    PlanetInfo planet;
    planet.id = stream.ReadNumber<uint16_t>();
    stream.ReadString(planet.name);
    stream.ReadString(planet.displayName);
    ReadPackages(stream, planet.packages);
    planets.push_back(std::move(planet));
  }
}

const std::vector<PlanetInfo>& GetPlanetList() { return PlanetList(); }

std::vector<uint16_t> GetPackageIds(bool includeHidden) {
  std::vector<uint16_t> ids;
  for (const PlanetInfo& planet : PlanetList()) {
    for (const PackageInfo& package : planet.packages) {
      if (includeHidden || !IsHiddenPackage(package)) ids.push_back(package.id);
    }
  }
  return ids;
}

std::string GetPackageDisplayName(uint16_t packageId) {
  for (const PlanetInfo& planet : PlanetList()) {
    for (const PackageInfo& package : planet.packages) {
      if (package.id == packageId) return planet.displayName + " - " + package.displayName;
    }
  }
  return {};
}

std::vector<uint16_t> GetRequiredPackages() {
  std::vector<uint16_t> ids;
  if (!RegistryKeyExists(Kel::Settings::ReqPlanetList)) return ids;

  std::vector<std::string> items;
  SplitList(items, GetRegistryString(Kel::Settings::ReqPlanetList), ',', true);
  std::vector<std::string> pair;
  for (const std::string& item : items) {
    SplitList(pair, item, ':', true);
    if (pair.size() != 2) continue;
    const uint16_t planetId = ParsePackageId(pair[0]);
    const uint16_t packageId = ParsePackageId(pair[1]);
    if (planetId == 0 || packageId == 0) continue;
    const auto& planets = PlanetList();
    const auto planet = std::find_if(planets.begin(), planets.end(),
                                     [&](const PlanetInfo& p) { return p.id == planetId; });
    if (planet == planets.end()) continue;
    const bool listed =
        std::any_of(planet->packages.begin(), planet->packages.end(),
                    [&](const PackageInfo& p) { return p.id == packageId; });
    if (listed) ids.push_back(packageId);
  }
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

uint16_t ParsePackageId(const std::string& text) {
  const std::string digits = Trim(text);
  if (digits.empty() || digits.size() > 5) return 0;
  uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value > 0xFFFF ? 0 : static_cast<uint16_t>(value);
}

}  // namespace Kel::ContentDownload
