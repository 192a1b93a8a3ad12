// PlanetSelection.h: which planet-data packages the background download
// fetches, and the saving of that choice in the user's registry settings
// ("DynamicContent": "BGDownloadList", "BGDownloadInitialized").
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Kel::ContentDownload {

// The saved choice when the "DynamicContent" key exists: the ids of
// "BGDownloadList" that the planet list knows, in their saved order (repeats
// kept). Otherwise the old per-folder priorities of "DynamicContent\Packages"
// (DWORD per content folder, values of 1 and more), highest first; equal
// priorities keep the order in which their values are stored. Registry
// failures end the choice quietly with what was found so far.
std::vector<uint16_t> SelectPlanets();

// The package ids of content folders with their stored priorities, highest
// first. Folders not in the package path table, priorities below 1 (as signed
// numbers) and ids not in `known` are left out; equal priorities keep their
// order.
std::vector<uint16_t> OrderByPriority(
    const std::vector<std::pair<std::string, uint32_t>>& priorities,
    const std::vector<uint16_t>& known);

// Writes the ids as "12,7" to "BGDownloadList", then sets
// "BGDownloadInitialized". The list goes first, so a stop between the two
// writes leaves the new list saved and only the flag unset. A write that
// cannot be made throws Kel::Exception("").
void SavePlanetSelection(const std::vector<uint16_t>& ids);

// "BGDownloadInitialized" (false when unset).
bool IsSelectionInitialized();

}  // namespace Kel::ContentDownload
