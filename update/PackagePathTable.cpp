// PackagePathTable.cpp: the content folders of the planets that have their
// own planet-data package.
#include "update/PackagePathTable.h"

namespace Kel::ContentDownload {

// Rows are grouped by territory, and every id is distinct and non-zero, so GetPlanetIdForPath can
// use 0 for no match.
const std::array<PackagePath, 16> PackagePathTable = {{
    {"territories/amberfall/generated/planets/cinderhome", 101},
    {"territories/amberfall/generated/planets/gloamreach", 102},
    {"territories/amberfall/generated/planets/saltmere", 103},
    {"territories/amberfall/generated/planets/thornvale", 104},
    {"territories/brightwater/generated/planets/lumen", 201},
    {"territories/brightwater/generated/planets/mistral", 202},
    {"territories/brightwater/generated/planets/pellucid", 203},
    {"territories/brightwater/generated/planets/rivenholt", 204},
    {"territories/coldharbor/generated/planets/frostmarch", 301},
    {"territories/coldharbor/generated/planets/hoarfell", 302},
    {"territories/coldharbor/generated/planets/ironspire", 303},
    {"territories/coldharbor/generated/planets/whitecairn", 304},
    {"territories/duskward/generated/planets/emberlyn", 401},
    {"territories/duskward/generated/planets/nightsedge", 402},
    {"territories/duskward/generated/planets/ravensholm", 403},
    {"territories/duskward/generated/planets/umbrafen", 404},
}};

// A linear scan over all 16 rows that compares the text exactly. A different case, backslash
// separators or a trailing slash give no match, so
// "Territories/amberfall/generated/planets/saltmere" returns 0.
uint16_t GetPlanetIdForPath(const std::string& path) {
  for (const PackagePath& row : PackagePathTable) {
    if (row.path == path) return row.packageId;
  }
  // No row has id 0, so callers can read it as not found.
  return 0;
}

}  // namespace Kel::ContentDownload
