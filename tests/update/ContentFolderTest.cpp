// The folder page's figures: free space against Python's os.statvfs on a
// volume of the test's own, used space against find's sizes, the one-minute
// cache on a pinned clock, and the required space with its 1 GiB floor.
#include "update/ContentFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/FilesAndPaths.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TmpfsMount.h"
#include "tests/update/ScopedContentFolders.h"

namespace {

namespace fs = std::filesystem;
using Kel::Test::RunProgram;
using Kel::Test::RunPython;
using Kel::Test::ScopedContentFolders;

constexpr uint64_t kGiB = ContentFolder::kMinimumRequiredSpace;

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  Kel::Test::WriteFileBytes(path, bytes);
}

class ContentFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ContentFolder::ResetCacheForTesting(); }
  void TearDown() override {
    ContentFolder::ResetCacheForTesting();
    ContentFolder::SetTotalArchiveSizeForTesting(nullptr);
  }

  // Sizes of the files below the folder, as find reports them.
  static uint64_t FindSizes(const fs::path& folder) {
    const auto r = RunProgram({"find", folder.string(), "-type", "f", "-printf", "%s\n"});
    uint64_t total = 0;
    for (const std::string& line : Kel::Test::Split(r.out, '\n')) {
      if (!line.empty()) total += std::stoull(line);
    }
    return total;
  }

  ScopedContentFolders folders_;
};

TEST_F(ContentFolderTest, PathIsTheRecordedParentFolder) {
  EXPECT_EQ(ContentFolder::GetPath(), NormalizePath(folders_.Parent().string()));
}

TEST_F(ContentFolderTest, UsedSpaceCountsEveryFileBelowThePublicUsersDataFolder) {
  WriteFile(folders_.DynamicContent() / "a.pak", std::string(1234, 'a'));
  WriteFile(folders_.PublicUsersData() / "cache" / "icon" / "x.png", std::string(77, 'x'));
  WriteFile(folders_.PublicUsersData() / "noext", std::string(5, 'n'));
  WriteFile(folders_.Parent() / "outside.bin", std::string(999, 'o'));
  EXPECT_EQ(ContentFolder::GetUsedSpace(), FindSizes(folders_.PublicUsersData()));
  EXPECT_EQ(ContentFolder::GetUsedSpace(), 1234u + 77u + 5u);
}

TEST_F(ContentFolderTest, UsedSpaceIsKeptForOneMinute) {
  Kel::Sys::ScopedTimeSourceForTesting clock(Kel::Sys::kUnixEpochFileTime);
  WriteFile(folders_.DynamicContent() / "a.pak", std::string(100, 'a'));
  EXPECT_EQ(ContentFolder::GetUsedSpace(), 100u);
  WriteFile(folders_.DynamicContent() / "b.pak", std::string(50, 'b'));
  Kel::Sys::AdvanceTimeSourceForTesting(std::chrono::seconds(59));
  EXPECT_EQ(ContentFolder::GetUsedSpace(), 100u);
  Kel::Sys::AdvanceTimeSourceForTesting(std::chrono::seconds(2));
  EXPECT_EQ(ContentFolder::GetUsedSpace(), 150u);
  fs::remove(folders_.DynamicContent() / "a.pak");
  EXPECT_EQ(ContentFolder::GetUsedSpace(), 150u);
}

TEST_F(ContentFolderTest, RequiredSpaceIsWhatIsMissingPlusOneGiBAndNeverLess) {
  WriteFile(folders_.DynamicContent() / "a.pak", std::string(3000, 'a'));
  struct Case {
    uint64_t total;
    uint64_t expected;
  } cases[] = {
      {0, kGiB},                           // descriptors not loaded yet
      {2999, kGiB},                        // more used than described: no wrap-around
      {3000, kGiB},                        // everything present
      {3001, kGiB + 1},
      {5000, kGiB + 2000},
      {uint64_t{40} << 30, (uint64_t{40} << 30) - 3000 + kGiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    ContentFolder::SetTotalArchiveSizeForTesting([&c] { return c.total; });
    EXPECT_EQ(ContentFolder::GetRequiredSpace(), c.expected);
  }
}

// On a small tmpfs of the test's own over the content folder, so that nothing
// else changes the figure between the readings.
TEST_F(ContentFolderTest, FreeSpaceIsWhatTheVolumeOffersThisUser) {
  const fs::path mount = folders_.Parent();
  Kel::Test::TmpfsMount tmpfs(mount, 8 << 20);
  if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteFile(mount / "sub" / "fill.bin", std::string(1 << 20, 'f'));
  const std::string statvfs = RunPython(
      "import os, sys\ns = os.statvfs(sys.argv[1])\nprint(s.f_bavail * s.f_frsize)", {(mount / "sub").string()});
  EXPECT_EQ(ContentFolder::GetFreeSpace((mount / "sub").string()), std::stoull(statvfs));
  // An empty text means the content folder.
  EXPECT_EQ(ContentFolder::GetFreeSpace(""), std::stoull(statvfs));
}

TEST_F(ContentFolderTest, FolderThatDoesNotExistGivesZero) {
  EXPECT_EQ(ContentFolder::GetFreeSpace((folders_.Root() / "no" / "such" / "folder").string()), 0u);
  EXPECT_GT(ContentFolder::GetFreeSpace(""), 0u);
}

}  // namespace
