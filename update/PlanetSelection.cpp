// PlanetSelection.cpp: the background download's package choice.
#include "update/PlanetSelection.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "config/RegistrySettings.h"
#include "core/TextUtils.h"
#include "update/PackagePathTable.h"
#include "update/PlanetList.h"

namespace Kel::ContentDownload {
namespace {

// Priorities of the per-folder choice that older launchers stored.
std::string PrioritySection() { return Kel::Settings::BGDownloadList.section + "\\Packages"; }

bool IsKnown(const std::vector<uint16_t>& known, uint16_t id) {
  return std::find(known.begin(), known.end(), id) != known.end();
}

// Keeps the saved order and repeats and drops ids that fail to parse or are unknown; "12,x,99"
// with only 12 known gives [12].
void AppendSavedChoice(const std::vector<uint16_t>& known, std::vector<uint16_t>& out) {
  std::vector<std::string> parts;
  SplitList(parts, GetRegistryString(Kel::Settings::BGDownloadList), ',', true);
  for (const std::string& part : parts) {
    const uint16_t id = ParsePackageId(part);
    if (id != 0 && IsKnown(known, id)) out.push_back(id);
  }
}

// Reads each value of the old per-folder section in the user scope and leaves the filtering and
// ordering to OrderByPriority.
void AppendPriorities(const std::vector<uint16_t>& known, std::vector<uint16_t>& out) {
  const std::string section = PrioritySection();
  std::vector<std::string> names;
  GetRegistryValueNames(names, section, kScopeUser);
  const uint32_t none = 0;
  std::vector<std::pair<std::string, uint32_t>> priorities;
  for (std::string& name : names) {
    const DWORD priority = GetRegistryDword(section, name, &none, kScopeUser);
    priorities.emplace_back(std::move(name), priority);
  }
  const std::vector<uint16_t> ordered = OrderByPriority(priorities, known);
  out.insert(out.end(), ordered.begin(), ordered.end());
}

}  // namespace

std::vector<uint16_t> OrderByPriority(
    const std::vector<std::pair<std::string, uint32_t>>& priorities,
    const std::vector<uint16_t>& known) {
  std::vector<std::pair<uint16_t, int32_t>> chosen;
  for (const auto& [folder, stored] : priorities) {
    const uint16_t id = GetPlanetIdForPath(folder);
    // Stored unsigned but compared signed, so values of 0x80000000 and above are negative and are
    // dropped like 0.
    const auto priority = static_cast<int32_t>(stored);
    if (id != 0 && priority >= 1 && IsKnown(known, id)) chosen.emplace_back(id, priority);
  }
  // stable_sort keeps the stored order among equal priorities: a=2, b=5, c=2 gives b, a, c.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<uint16_t> ids;
  for (const auto& entry : chosen) ids.push_back(entry.first);
  return ids;
}

std::vector<uint16_t> SelectPlanets() {
  // Hidden packages are included, so a saved or prioritised hidden id is kept.
  const std::vector<uint16_t> known = GetPackageIds(true);
  std::vector<uint16_t> ids;
  try {
    // When this setting's key exists, the saved list alone decides, even when it gives nothing;
    // the old priorities are read only without the key.
    if (RegistryKeyExists(Kel::Settings::BGDownloadList)) {
      AppendSavedChoice(known, ids);
    } else {
      AppendPriorities(known, ids);
    }
  } catch (const std::exception&) {
    // No usable choice is stored: keep what was found.
  }
  return ids;
}

void SavePlanetSelection(const std::vector<uint16_t>& ids) {
  std::string text;
  for (const uint16_t id : ids) {
    // A comma goes only between ids: [12, 7] becomes "12,7", and an empty list writes an empty
    // string.
    if (!text.empty()) text += ',';
    text += ToString(uint32_t{id});
  }
  SetRegistryString(Kel::Settings::BGDownloadList, text);
  SetRegistryBool(Kel::Settings::BGDownloadInitialized, true);
}

bool IsSelectionInitialized() { return GetRegistryBool(Kel::Settings::BGDownloadInitialized); }

}  // namespace Kel::ContentDownload
