// The planet list file ("planet_list.xbc") and the queries on what it held.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "update/PlanetList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Kel::ContentDownload;
  const std::string path = Kel::Fuzz::ScratchDir() + "/planet_list.xbc";
  Kel::Fuzz::WriteFile(path, data, size);
  LoadPlanetList(path);
  for (const PlanetInfo& planet : GetPlanetList()) {
    for (const PackageInfo& package : planet.packages) {
      IsHiddenPackage(package);
      GetPackageDisplayName(package.id);
    }
  }
  GetPackageIds(true);
  GetPackageIds(false);
  return 0;
}
