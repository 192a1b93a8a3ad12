// ScopedContentFolders.h: the program's folders recorded below a temporary
// root for one test: the machine setting PublicUsersDataParentFolder points
// there, and the public-users-data and dynamic-content folders exist.
#pragma once

#include <filesystem>
#include <string>

#include "config/AppEnvironment.h"
#include "config/AppFolders.h"
#include "config/RegistrySetting.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/FilesAndPaths.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {

class ScopedContentFolders {
 public:
  ScopedContentFolders() {
    Kel::Sys::RegistryStore::SetFilesForTesting((root_.Path() / "reg" / "user.ini").string(),
                                                (root_.Path() / "reg" / "machine.ini").string());
    SetSiteNameForTesting("");
    SetRegistryString(Kel::Settings::PublicUsersDataParentFolder, (root_.Path() / "data").string());
    AppFolders::Setup(AppFolders::kSetupRecord | AppFolders::kSetupCreate);
  }
  ~ScopedContentFolders() {
    Kel::Sys::RegistryStore::SetFilesForTesting("", "");
    AppFolders::SetPackageFolder("");
    SetUserDataFolder("");
  }
  ScopedContentFolders(const ScopedContentFolders&) = delete;
  ScopedContentFolders& operator=(const ScopedContentFolders&) = delete;

  std::filesystem::path Root() const { return root_.Path(); }
  // The parent folder as given (the program records it normalised).
  std::filesystem::path Parent() const { return root_.Path() / "data"; }
  std::filesystem::path PublicUsersData() const { return Parent() / "public_users_data"; }
  std::filesystem::path DynamicContent() const { return PublicUsersData() / "dynamic_content"; }

 private:
  TempDir root_;
};

}  // namespace Kel::Test
