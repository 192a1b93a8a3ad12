// PlanetList.cpp: reading "planet_list.xbc" and the queries on the list.
#include "update/PlanetList.h"

#include <algorithm>

#include "config/RegistrySettings.h"
#include "core/FilesAndPaths.h"
#include "core/KelMemoryStream.h"
#include "core/TextUtils.h"

namespace Kel::ContentDownload {
namespace {

// A function-local static is built on first use, so the list exists before any load; it is shared
// by every query and never locked.
std::vector<PlanetInfo>& PlanetList() {
  static std::vector<PlanetInfo> planets;
  return planets;
}

// Counts at or above this are not reserved up front, so a damaged count cannot force a huge
// allocation.
constexpr uint32_t kReserveLimit = 1024;

// A count, then that many elements: u16 id, name, display name, then what
// `readRest` reads. Unlike KelMemoryStream::ReadVector, an element is kept
// also when a read within it failed, and the count is only a hint: every
// element takes at least two bytes or fails the stream, so a huge count costs
// no more than the data holds.
template <class T, class ReadRest>
void ReadNamedList(KelMemoryStream& stream, std::vector<T>& out, ReadRest readRest) {
  const uint32_t count = stream.ReadCount();
  if (count < kReserveLimit) out.reserve(count);
  // Reading stops at the first failed read, but the element that was being read when the stream
  // failed is still pushed below.
  for (uint32_t i = 0; i < count && stream.IsGood(); ++i) {
    T element;
    element.id = stream.ReadNumber<uint16_t>();
    stream.ReadString(element.name);
    stream.ReadString(element.displayName);
    readRest(element);
    out.push_back(std::move(element));
  }
}

}  // namespace

// An empty name counts as hidden and is checked first, so front() is never called on an empty
// string.
bool IsHiddenPackage(const PackageInfo& package) {
  return package.name.empty() || package.name.front() == '*';
}

void LoadPlanetList(const std::string& path) {
  KelMemoryStream stream(128);
  // A load that fails keeps the current list; the list is cleared only after the file was read.
  if (!stream.LoadFromFile(path, kMaxPlanetListSize)) {
    ReportUnreadableUnlessMissing(path, kMaxPlanetListSize, "the planet list stays as it was");
    return;
  }

  std::vector<PlanetInfo>& planets = PlanetList();
  // The version is skipped unchecked, so every version is read with the same layout.
  stream.Skip(2);  // version
  planets.clear();
  // Each planet's packages are read by the inner list straight after its two names, matching the
  // nested file layout.
  ReadNamedList(stream, planets, [&stream](PlanetInfo& planet) {
    ReadNamedList(stream, planet.packages, [](PackageInfo&) {});
  });
}

void ResetPlanetListForTesting() { PlanetList().clear(); }

const std::vector<PlanetInfo>& GetPlanetList() { return PlanetList(); }

// For example, packages 5 named "*x" and 9 named "b" give [5, 9] with includeHidden and [9]
// without.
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
      // The first match in list order wins, so an id repeated under a later planet never shows.
      if (package.id == packageId) return planet.displayName + " - " + package.displayName;
    }
  }
  return {};
}

std::vector<uint16_t> GetRequiredPackages() {
  std::vector<uint16_t> ids;
  // A missing setting demands no packages.
  if (!RegistryKeyExists(Kel::Settings::ReqPlanetList)) return ids;

  std::vector<std::string> items;
  SplitList(items, GetRegistryString(Kel::Settings::ReqPlanetList), ',', true);
  std::vector<std::string> pair;
  for (const std::string& item : items) {
    SplitList(pair, item, ':', true);
    // An item must split into exactly two parts at ':'; "3" or "3:12:1" is skipped.
    if (pair.size() != 2) continue;
    const uint16_t planetId = ParsePackageId(pair[0]);
    const uint16_t packageId = ParsePackageId(pair[1]);
    if (planetId == 0 || packageId == 0) continue;
    const auto& planets = PlanetList();
    const auto planet = std::find_if(planets.begin(), planets.end(),
                                     [&](const PlanetInfo& p) { return p.id == planetId; });
    // A package counts only when it is listed under that planet; the same id under another planet
    // is not enough.
    if (planet == planets.end()) continue;
    const bool listed =
        std::any_of(planet->packages.begin(), planet->packages.end(),
                    [&](const PackageInfo& p) { return p.id == packageId; });
    if (listed) ids.push_back(packageId);
  }
  // std::unique on an unsorted list merges only adjacent repeats, so [7, 7, 3, 7] becomes [7, 3,
  // 7].
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

uint16_t ParsePackageId(const std::string& text) {
  const std::string digits = Trim(text);
  // More than five digits always exceeds 65535, and the cap keeps `value` far below uint32
  // overflow.
  if (digits.empty() || digits.size() > 5) return 0;
  uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // "65536" passes the digit check but gives 0 here, and "0" also gives 0.
  return value > 0xFFFF ? 0 : static_cast<uint16_t>(value);
}

}  // namespace Kel::ContentDownload
