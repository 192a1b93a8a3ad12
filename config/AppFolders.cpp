// AppFolders.cpp: folder layout of program data, user data and content.
#include "config/AppFolders.h"

#include <mutex>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/DirectoryWalker.h"
#include "core/FilesAndPaths.h"

namespace AppFolders {
namespace {

// One lock guards all four folder texts below; every getter copies its text while holding it.
std::mutex g_lock;
std::string g_programDataFolder;
std::string g_publicUsersDataParentFolder;
std::string g_privateUserDataFolder;
std::string g_packageFolder;

std::string ReadPublicUsersDataParentFolder() {
  std::string folder;
  Kel::Settings::PublicUsersDataParentFolder.GetString(folder);
  return NormalizePath(folder);
}

// Chooses "out/private_user_data/" when the option asks for local storage or there is no documents
// folder; otherwise it passes the product folder inside the documents folder to MakeSiteFolder.
std::string ChoosePrivateUserDataFolder() {
  const std::string local = GetOutFolder() + kPrivateUserDataFolder;
  if (GetOptionBool("client.store_private_user_files_locally", false)) return local;
  const std::string documents = GetDocumentsFolder();
  // Without a documents folder the product folder would land at the root.
  if (documents.empty()) return local;
  return MakeSiteFolder(documents + "/" + kProductFolder);
}

}  // namespace

// Each folder is worked out before the lock is taken, so the lock covers only the assignments.
void Setup(uint32_t flags) {
  const std::string outProgramData = GetOutFolder() + kProgramDataFolder;
  std::string programData = IsDirectory(outProgramData) ? outProgramData : kProgramDataFolder;
  std::string parent = ReadPublicUsersDataParentFolder();
  std::string privateFolder = ChoosePrivateUserDataFolder();
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_programDataFolder = std::move(programData);
    g_publicUsersDataParentFolder = std::move(parent);
    // Copied, not moved, because the creation step below still needs privateFolder.
    g_privateUserDataFolder = privateFolder;
  }
  if (flags & kSetupCreate) {
    // Each on its own: an unwritable documents folder must not leave the
    // content folders missing.
    CreateDirectoryForPath(privateFolder);
    // Both content folders are derived from the parent folder stored just above, so they are
    // created only after the store.
    CreateDirectoryForPath(GetDynamicContentFolder());
    CreateDirectoryForPath(GetParticipantContentFolder());
  }
  // Recording comes last because RecordFolders reads the values that were just stored.
  if (flags & kSetupRecord) RecordFolders();
}

void RecordFolders() {
  SetPackageFolder(GetDynamicContentFolder());
  SetUserDataFolder(GetPublicUsersDataFolder());
}

std::string GetOutFolder() { return ::GetOutFolder(); }

std::string GetProgramDataFolder() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_programDataFolder;
}

std::string GetPublicUsersDataParentFolder() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_publicUsersDataParentFolder;
}

std::string GetPrivateUserDataFolder() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_privateUserDataFolder;
}

// The option is read on every call, not cached, so the answer follows any change to the option.
std::string GetPublicUsersDataFolder() {
  if (GetOptionBool("client.store_public_user_files_locally", false)) {
    return GetOutFolder() + kPublicUsersDataFolder;
  }
  return JoinPath(GetPublicUsersDataParentFolder(), kPublicUsersDataFolder);
}

std::string GetDynamicContentFolder() { return GetPublicUsersDataFolder() + kDynamicContentFolder; }

std::string GetParticipantContentFolder() {
  return GetPublicUsersDataFolder() + kParticipantContentFolder;
}

std::string GetPackageFolder() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_packageFolder;
}

void SetPackageFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_packageFolder = folder;
}

// The setting is read without the lock and then stored under it; RecordFolders then points the
// package folder and the environment's user-data folder at the new parent.
void ReloadPublicUsersDataParentFolder() {
  std::string parent = ReadPublicUsersDataParentFolder();
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_publicUsersDataParentFolder = std::move(parent);
  }
  RecordFolders();
}

// `out` is cleared first, so it holds only the files from this walk.
void ListPakFiles(std::vector<std::string>& out) {
  out.clear();
  DirectoryWalker(GetDynamicContentFolder(), "*.pak").CollectFiles(out, false);
}

// For example, "a/b/c.bin" gives first 1 and second 3, so the result is "a/b/"; "a/b" has no
// second "/" and yields "".
std::string GetPakKeyPrefix(const std::string& key) {
  const size_t first = key.find('/');
  if (first == std::string::npos) return {};
  const size_t second = key.find('/', first + 1);
  if (second == std::string::npos) return {};
  return key.substr(0, second + 1);
}

}  // namespace AppFolders
