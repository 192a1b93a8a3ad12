// RegistrySettings.h: the declared registry settings, in one place.
//
// Each is built during static initialisation, so no other static object may
// read a setting before main() (reading also needs the site name loaded).
#pragma once

#include <string>

#include "config/RegistrySetting.h"

namespace Kel::Settings {

// Machine-scope settings are read from the local-machine hive, directly in the product key,
// because their section is empty.
inline const RegistrySetting<std::string> PublicUsersDataParentFolder{"", "PublicUsersDataParentFolder", kScopeMachine, std::string()};
inline const RegistrySetting<std::string> ClientID{"", "ClientID", kScopeMachine, std::string()};
inline const RegistrySetting<std::string> ReqPlanetList{"", "ReqPlanetList", kScopeMachine, std::string()};
// When the user hive holds no value, the bandwidth reads as 1000 and the download thread count as
// 12.
inline const RegistrySetting<DWORD> Bandwidth{"Connection", "Bandwidth", kScopeUser, 1000};
inline const RegistrySetting<DWORD> DownloadThreadCount{"Connection", "DownloadThreadCount", kScopeUser, 12};
// GetDownloadPassword uses this value as the default of the option key download.password.
inline const RegistrySetting<std::string> DownloadPassword{"Connection", "DownloadPassword", kScopeUser, std::string()};
inline const RegistrySetting<bool> SafeMode{"Display", "SafeMode", kScopeUser, false};
inline const RegistrySetting<bool> WindowMode{"Display", "WindowMode", kScopeUser, false};
// The default 0 is no language id, so LanguageTable::ChooseUiLanguage falls through to the
// thread's locale.
inline const RegistrySetting<DWORD> Language{"Language", "Language", kScopeUser, 0};
inline const RegistrySetting<bool> DisableSounds{"Sound", "DisableSounds", kScopeUser, false};
inline const RegistrySetting<bool> DisableStreamingAudio{"Sound", "DisableStreamingAudio", kScopeUser, false};
// Unlike the other Sound flags this defaults to true, so a missing value turns the music on.
inline const RegistrySetting<bool> TitleScreenMusic{"Sound", "TitleScreenMusic", kScopeUser, true};
// Value name "64bitClient"; a C++ name cannot start with a digit.
inline const RegistrySetting<bool> Client64bit{"System", "64bitClient", kScopeUser, true};
// Defaults to true: crashes are sent unless a stored value is 0 or less, as a signed number.
inline const RegistrySetting<bool> AutoSendCrashes{"System", "AutoSendCrashes", kScopeUser, true};
inline const RegistrySetting<DWORD> ChatOverlay{"ThirdParty", "ChatOverlay", kScopeUser, 0};
inline const RegistrySetting<std::string> UserName{"LogIn", "UserName", kScopeUser, std::string()};
// A user-scope bool, so only a stored value above 0 counts as remembered.
inline const RegistrySetting<bool> RememberUserName{"LogIn", "RememberUserName", kScopeUser, false};
inline const RegistrySetting<bool> BGDownloadInitialized{"DynamicContent", "BGDownloadInitialized", kScopeUser, false};
inline const RegistrySetting<std::string> BGDownloadList{"DynamicContent", "BGDownloadList", kScopeUser, std::string()};
inline const RegistrySetting<DWORD> LastVisitedTerritoryID{"UserInfo", "LastVisitedTerritoryID", kScopeUser, 0};
// Each of these id settings reads 0 until a value is stored.
inline const RegistrySetting<DWORD> LastVisitedPlanetID{"UserInfo", "LastVisitedPlanetID", kScopeUser, 0};
inline const RegistrySetting<DWORD> LastPartnerViewID{"UserInfo", "LastPartnerViewID", kScopeUser, 0};
inline const RegistrySetting<std::string> LastVisitedPlanet{"UserInfo", "LastVisitedPlanet", kScopeUser, std::string()};
inline const RegistrySetting<std::string> LastVisitedTimestamp{"UserInfo", "LastVisitedTimestamp", kScopeUser, std::string()};
inline const RegistrySetting<std::string> UserID{"UserInfo", "UserID", kScopeUser, std::string()};
inline const RegistrySetting<DWORD> HState{"UserInfo", "HState", kScopeUser, 0};
inline const RegistrySetting<std::string> HardwareHash{"Hardware", "HardwareHash", kScopeUser, std::string()};
// Like every entry here, each read through GetRegistryDword(setting) and the other readers opens
// the registry key again with a new handler.
inline const RegistrySetting<DWORD> HardwareRating{"Hardware", "HardwareRating", kScopeUser, 0};

}  // namespace Kel::Settings
