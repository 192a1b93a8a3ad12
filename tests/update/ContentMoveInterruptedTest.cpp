// A content move whose updater is killed at the two moments that matter: once
// the data is at its new place but before that place is stored, and once the
// new place is stored but before the old copy is deleted. Either way the
// program afterwards works on a place that holds the whole data, and reports
// the move as done only when that is the new place, and a move to the same
// place afterwards goes through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/AppFolders.h"
#include "config/RegistrySettings.h"
#include "core/FilesAndPaths.h"
#include "platform/Process.h"
#include "tests/support/TestSupport.h"
#include "tests/update/ScopedContentFolders.h"
#include "update/ClientHandover.h"

namespace Kel::UpdateManager {
namespace {

namespace fs = std::filesystem;

std::string Tree(const fs::path& root) { return Kel::Test::TreeDigest(root); }

class ContentMoveInterruptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test build of the updater, which takes the kill switch; started
    // the elevated way, so that the test starts it.
    updater_ = (fs::path(Kel::Test::BinaryDir()) / "tools" / "testing" / "QuorvaneUpdater.exe").string();
    SetDirectAccessForTesting(0);
    Kel::Test::WriteFileBytes(folders_.DynamicContent() / "a.pak", Kel::Test::RandomBytes(70000, 3));
    Kel::Test::WriteFileBytes(folders_.PublicUsersData() / "cache" / "b.bin", "b");
    SetElevatedRunnerForTesting([this](const UpdaterCommand& command) {
      std::vector<std::string> args = {"KEL_REGISTRY_DIR=" + (folders_.Root() / "reg").string()};
      if (!stage_.empty()) args.push_back("QU_UPDATER_KILL_AT_STAGE=" + stage_);
      if (forceCopy_) args.push_back("QU_UPDATER_FORCE_COPY=1");
      args.push_back(updater_);
      args.insert(args.end(), command.args.begin(), command.args.end());
      // Only the first run is killed; a run that repairs it goes through.
      stage_.clear();
      runs_.push_back(command.args);
      const pid_t pid = Kel::Sys::StartProcess("/usr/bin/env", args);
      uint32_t exit = 1;
      Kel::Sys::WaitForChild(pid, Kel::Sys::kWaitForever, &exit);
      return ElevatedResult{true, false, exit};
    });
  }
  void TearDown() override {
    SetElevatedRunnerForTesting(nullptr);
    SetDirectAccessForTesting(-1);
  }

  static std::string Stored() {
    std::string stored;
    Kel::Settings::PublicUsersDataParentFolder.GetString(stored);
    return stored;
  }

  Kel::Test::ScopedContentFolders folders_;
  std::string updater_;
  std::string stage_;
  bool forceCopy_ = false;
  std::vector<std::vector<std::string>> runs_;
};

TEST_F(ContentMoveInterruptedTest, KilledBeforeTheNewPlaceIsStoredTheDataGoesBack) {
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copying" : "renaming");
    runs_.clear();
    const std::string before = Tree(folders_.PublicUsersData());
    const fs::path target = folders_.Root() / (copy ? "copied" : "renamed");
    stage_ = "moved";
    forceCopy_ = copy;
    EXPECT_EQ(MoveContent(folders_.PublicUsersData().string(), target.string()), 1u);
    EXPECT_EQ(fs::path(Stored()), folders_.Parent());
    EXPECT_EQ(fs::path(AppFolders::GetPublicUsersDataParentFolder()), folders_.Parent());
    EXPECT_EQ(Tree(folders_.PublicUsersData()), before);
    // A rename took the data away, so it was moved back; a copy left it.
    EXPECT_EQ(runs_.size(), copy ? 1u : 2u);
    if (!copy) {
      EXPECT_FALSE(fs::exists(target / "public_users_data"));
    }
    // The same move again: what the killed one left is no obstacle.
    forceCopy_ = copy;
    EXPECT_EQ(MoveContent(folders_.PublicUsersData().string(), target.string()), 0u);
    EXPECT_EQ(fs::path(Stored()), target);
    EXPECT_EQ(Tree(target / "public_users_data"), before);
    // Back for the next round.
    EXPECT_EQ(MoveContent((target / "public_users_data").string(), folders_.Parent().string()), 0u);
    EXPECT_EQ(Tree(folders_.PublicUsersData()), before);
  }
}

TEST_F(ContentMoveInterruptedTest, KilledAfterTheNewPlaceIsStoredTheMoveCountsAsDone) {
  const std::string before = Tree(folders_.PublicUsersData());
  const fs::path target = folders_.Root() / "copied";
  stage_ = "stored";
  forceCopy_ = true;
  EXPECT_EQ(MoveContent(folders_.PublicUsersData().string(), target.string()), 0u);
  EXPECT_EQ(fs::path(Stored()), target);
  EXPECT_EQ(fs::path(AppFolders::GetPublicUsersDataParentFolder()), target);
  EXPECT_EQ(Tree(target / "public_users_data"), before);
  EXPECT_EQ(runs_.size(), 1u);
}

}  // namespace
}  // namespace Kel::UpdateManager
