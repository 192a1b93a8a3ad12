// PackagePathTable.h: the fixed map from a planet's content folder to the id
// of its planet-data package. Older launchers named package choices by these
// folders.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kel::ContentDownload {

struct PackagePath {
  std::string_view path;  // "territories/<territory>/generated/planets/<planet>"
  uint16_t packageId;
};

extern const std::array<PackagePath, 16> PackagePathTable;

// The id of the first row whose path is exactly `path` (case-sensitive, whole
// text); 0 when none is.
uint16_t GetPlanetIdForPath(const std::string& path);

}  // namespace Kel::ContentDownload
