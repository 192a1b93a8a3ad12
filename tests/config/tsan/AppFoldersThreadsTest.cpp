// Folders and the version text read on worker threads while a content move
// records new folders and the about box reloads "version.txt".
#include "config/AppFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;
using Kel::Sys::RegistryStore;

// Three reader threads check that every folder and version string they read is one of the complete
// expected values while the main thread keeps rewriting them.
TEST(AppFoldersThreadsTest, ReadersSeeWholeFoldersWhileTheyAreRecordedAgain) {
  T::TempDir root;
  // The working directory is saved here, moved into the temp dir where version.txt is written, and
  // restored at the end.
  const fs::path previous = fs::current_path();
  fs::current_path(root.Path());
  // Registry reads and writes go to files in the temp dir, and are reset at the end.
  RegistryStore::SetFilesForTesting(root.Str() + "/user.ini", root.Str() + "/machine.ini");
  SetSiteNameForTesting("");
  T::WriteFileBytes(root.Path() / "version.txt", "1.0.0.1\n");
  InitAppEnvironment();
  ApplyOptionOverrides({"client.store_private_user_files_locally=true"});
  AppFolders::Setup(AppFolders::kSetupRecord);

  // The two folders differ greatly in length, so a value read while it is being replaced would
  // match neither.
  const std::string a = "/data/a/public_users_data/";
  const std::string b = "/data/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/public_users_data/";
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string user = GetUserDataFolder();
        const std::string crash = GetUserDataFolderForCrash();
        const std::string package = AppFolders::GetPackageFolder();
        const std::string version = GetLoaderVersion();
        // A value counts as whole only if it is exactly a, b, or the bare "public_users_data/".
        auto whole = [&](const std::string& s) { return s == a || s == b || s == "public_users_data/"; };
        if (!whole(user) || !whole(crash)) ++torn;
        if (package != "public_users_data/dynamic_content/" && package != a + "dynamic_content/" &&
            package != b + "dynamic_content/") {
          ++torn;
        }
        if (version != "1.0.0.1" && version != "2.0.0.2") ++torn;
      }
    });
  }
  // Forty rounds alternate between b and a. The registry value is the folder minus its
  // "/public_users_data/" tail: for a, "/data/a".
  for (int i = 0; i < 40; ++i) {
    const std::string& folder = (i % 2) ? a : b;
    SetRegistryString(Kel::Settings::PublicUsersDataParentFolder,
                      folder.substr(0, folder.size() - std::strlen("/public_users_data/")));
    AppFolders::ReloadPublicUsersDataParentFolder();
    T::WriteFileBytes(root.Path() / "version.txt", (i % 2) ? "2.0.0.2\n" : "1.0.0.1\n");
    // The version file alternates too, and each reload must publish either version in full.
    ReloadLoaderVersion();
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);

  // Restores the process-wide state this test changed, so later tests start clean.
  fs::current_path(previous);
  RegistryStore::SetFilesForTesting("", "");
  AppFolders::SetPackageFolder("");
  SetUserDataFolder("");
}

}  // namespace
