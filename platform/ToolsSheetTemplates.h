// ToolsSheetTemplates.h: template and control ids of the Tools sheet's pages,
// shared by the page models (app/) and the toolkit's page templates
// (platform/wx/). The numbers are those of the pages' resource templates.
#pragma once

// Templates of the three pages.
namespace ToolsSheetTemplates {
inline constexpr int kOptionsPage = 136;
inline constexpr int kFolderPage = 187;
inline constexpr int kPlanetPage = 188;
}  // namespace ToolsSheetTemplates

// Control ids of the page (dialog template 136).
namespace ClientOptionsIds {
inline constexpr int kDisableSounds = 1015;
inline constexpr int kLanguageLabel = 1022;
inline constexpr int kLanguage = 1026;
inline constexpr int kDisableStreamingAudio = 1030;
inline constexpr int kSafeMode = 1035;
inline constexpr int kConnection = 1109;
inline constexpr int kThreadSlider = 1110;
inline constexpr int kWindowMode = 1213;
inline constexpr int kReset = 1220;
inline constexpr int kGeneral = 1225;
inline constexpr int kConnectionGroup = 1226;
inline constexpr int kThreadsLabel = 1227;
inline constexpr int kThreadCountText = 1228;
inline constexpr int kGraphics = 1238;
inline constexpr int kSound = 1239;
inline constexpr int kUse64BitClient = 1258;
inline constexpr int kAutoSendCrashes = 1264;
}  // namespace ClientOptionsIds

namespace Kel {

// Control ids of the page (dialog template 187).
namespace FolderOptionsIds {
inline constexpr int kFolder = 1000;
inline constexpr int kBrowse = 1245;
inline constexpr int kSpaceAvailable = 1248;
inline constexpr int kSpaceUsed = 1249;
inline constexpr int kSpaceRecommended = 1250;
inline constexpr int kLowSpaceWarning = 1251;
inline constexpr int kInvalidPathWarning = 1252;
inline constexpr int kDescription = 1253;
inline constexpr int kAvailableLabel = 1254;
inline constexpr int kUsedLabel = 1255;
inline constexpr int kRecommendedLabel = 1256;
inline constexpr int kVerify = 1265;
}  // namespace FolderOptionsIds

// Control ids of the page (dialog template 188).
namespace DynamicContentIds {
inline constexpr int kList = 1013;
inline constexpr int kPrioritize = 1245;
inline constexpr int kDeprioritize = 1246;
inline constexpr int kDescription = 1257;
}  // namespace DynamicContentIds

}  // namespace Kel
