// ResourcePaths.h: folder names inside the resource tree. "$r/" stands for
// the resource root.
#pragma once

#include <string>

namespace ResourcePaths {

// Names ending in "/" are folder prefixes to be joined with a file name. The bare forms below name
// the folder itself.
inline const std::string kTerritories = "territories/";
inline const std::string kSectors = "sectors/";
inline const std::string kIcons = "icon/";
inline const std::string kShared = "shared";
// Each derived constant must stay after the ones it is built from. Inline variables in one header
// are initialised in the order written, so reordering them would read a string not yet built.
inline const std::string kSharedFolder = kShared + "/";
inline const std::string kPlatform = kSharedFolder + "platform/";
// Gives "$r/shared/platform/", the resource-root form of kPlatform.
inline const std::string kPlatformResource = "$r/" + kPlatform;
inline const std::string kItems = kSharedFolder + "item/";
// Gives "$r/shared/item/". The plain kItems, without the root, is "shared/item/".
inline const std::string kItemsResource = "$r/" + kItems;
inline const std::string kPlanets = "planets";
inline const std::string kPlanetsFolder = kPlanets + "/";
inline const std::string kDynamicAreas = "dynamicareas";
inline const std::string kDynamicAreasFolder = kDynamicAreas + "/";
inline const std::string kParameters = "parameters";
inline const std::string kParametersFolder = kParameters + "/";
inline const std::string kObjects = "objects";
inline const std::string kObjectsFolder = kObjects + "/";
inline const std::string kTextures = "textures";
inline const std::string kTexturesFolder = kTextures + "/";
inline const std::string kTexts = "texts/";
inline const std::string kAreas = "areas";
inline const std::string kAreasFolder = kAreas + "/";

}  // namespace ResourcePaths
