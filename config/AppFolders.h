// AppFolders.h: the folders of program data, user data and downloaded content.
//
// Folder texts end in "/" and are relative to the installation root (the
// current directory) unless a setting makes them absolute. Setup runs once in
// the application's start-up, after the environment and the site name are
// known; a content move records new folders later through
// ReloadPublicUsersDataParentFolder. The recorded folders sit behind one lock
// and every getter returns a copy, so any thread may read them.
//
// The numbered package files of the content folder are chosen by the package
// names unit (packages/PackageNames.h), which adds its functions to this
// namespace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AppFolders {

// Folder names.
inline constexpr const char* kProductFolder = "Quorvane Vuzizura/";
inline constexpr const char* kProgramDataFolder = "program_data/";
inline constexpr const char* kDynamicContentFolder = "dynamic_content/";
inline constexpr const char* kPublicUsersDataFolder = "public_users_data/";
inline constexpr const char* kPrivateUserDataFolder = "private_user_data/";
inline constexpr const char* kParticipantContentFolder = "participant_content/";
inline constexpr const char* kCacheFolder = "cache/";
inline constexpr const char* kRenderServerImagesFolder = "renderserver_images/";
inline constexpr const char* kExportClientDestFolder = "export/client/dest/";

// Setup flags.
inline constexpr uint32_t kSetupRecord = 1;  // record the package and user-data folders
inline constexpr uint32_t kSetupCreate = 2;  // create the user-data and content folders

// Works out the program-data, public-users-data parent and private-user-data
// folders (the parent from the machine setting PublicUsersDataParentFolder,
// so the site name must be loaded), then acts on the flags. Each folder is
// created on its own; failures are not reported.
void Setup(uint32_t flags);
// The package folder becomes GetDynamicContentFolder() and the user-data
// folder of the environment GetPublicUsersDataFolder().
void RecordFolders();

// "out/".
std::string GetOutFolder();
// "out/program_data/" when that folder exists at Setup, else "program_data/".
std::string GetProgramDataFolder();
// The normalised setting; "" means the installation root.
std::string GetPublicUsersDataParentFolder();
// "out/private_user_data/" when option "client.store_private_user_files_locally"
// is true or there is no documents folder, else the product folder in the
// documents folder (per server environment).
std::string GetPrivateUserDataFolder();
// "out/public_users_data/" when option "client.store_public_user_files_locally"
// is true, else the parent folder joined with "public_users_data/".
std::string GetPublicUsersDataFolder();
// GetPublicUsersDataFolder() + "dynamic_content/".
std::string GetDynamicContentFolder();
// GetPublicUsersDataFolder() + "participant_content/".
std::string GetParticipantContentFolder();
// Where the package files lie: "" until the folders are recorded.
std::string GetPackageFolder();
void SetPackageFolder(const std::string& folder);

// Reads the parent folder setting again and records the folders (after the
// content was moved).
void ReloadPublicUsersDataParentFolder();

// Replaces `out` with the path of every "*.pak" file (any letter case)
// directly in the dynamic-content folder, as the directory walker reports
// them: lower-cased, still opening the files on disk.
void ListPakFiles(std::vector<std::string>& out);

// The first two components of an entry key, up to and including its second
// "/"; "" when the key has fewer than two "/".
std::string GetPakKeyPrefix(const std::string& key);

}  // namespace AppFolders
