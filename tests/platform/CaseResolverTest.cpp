// Case resolution: lower-cased paths find names on disk that differ in case.
#include "platform/CaseResolver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

namespace T = ::Kel::Test;

class CaseResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Str();
    std::filesystem::create_directories(dir_.Path() / "Games" / "Paks");
    std::filesystem::create_directories(dir_.Path() / "first.last");
    T::WriteFileBytes(dir_.Path() / "Games" / "Paks" / "Data.PAK", "pak");
    T::WriteFileBytes(dir_.Path() / "Games" / "Mixed.txt", "upper");
    T::WriteFileBytes(dir_.Path() / "Games" / "mixed.txt", "lower");
    T::WriteFileBytes(dir_.Path() / "first.last" / "Notes", "n");
  }
  T::TempDir dir_;
  std::string root_;
};

TEST_F(CaseResolverTest, ResolvesEachComponentExactMatchFirst) {
  struct Case {
    const char* given;
    const char* expected;
  };
  const Case cases[] = {
      {"/Games/Paks/Data.PAK", "/Games/Paks/Data.PAK"},    // exists as given
      {"/games/paks/data.pak", "/Games/Paks/Data.PAK"},    // every level mis-cased
      {"/Games/PAKS/Data.PAK", "/Games/Paks/Data.PAK"},    // folder in the middle
      {"/Games/Paks/data.pak", "/Games/Paks/Data.PAK"},    // file only
      {"/games/mixed.txt", "/Games/mixed.txt"},            // two candidates: exact wins
      {"/games/Mixed.txt", "/Games/Mixed.txt"},
      {"/games/MIXED.TXT", "/Games/Mixed.txt"},            // no exact one: first in byte order
      {"/games/paks/New.File", "/Games/Paks/New.File"},    // missing: kept as written
      {"/games/NoSuch/deeper/x", "/Games/NoSuch/deeper/x"},
      {"/games/paks/", "/Games/Paks/"},                    // trailing "/" kept
      {"\\games\\paks\\data.pak", "/Games/Paks/Data.PAK"}, // "\" read as "/"
      {"//games//paks/data.pak", "/Games/Paks/Data.PAK"},  // doubled separators collapse
      {"/FIRST.LAST/notes", "/first.last/Notes"},
      {"/games/./paks/../paks/data.pak", "/Games/./Paks/../Paks/Data.PAK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvePath(root_ + c.given), root_ + c.expected) << c.given;
  }
  EXPECT_EQ(ResolvePath(""), "");
}

TEST_F(CaseResolverTest, FileLayerOpensAndCreatesThroughTheResolver) {
  // Reading through a lower-cased path finds the file on disk.
  int fd = OpenFile(root_ + "/games/paks/data.pak", kAccessRead, kShareRead, kOpenExisting, 0);
  ASSERT_GE(fd, 0);
  char buffer[8] = {};
  size_t done = 0;
  EXPECT_TRUE(ReadFile(fd, buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(buffer, done), "pak");
  CloseFile(fd);

  // A new file is created with its name as given inside the resolved folder.
  fd = OpenFile(root_ + "/games/PAKS/Created.Bin", kAccessWrite, kShareRead, kCreateNew, 0);
  ASSERT_GE(fd, 0);
  CloseFile(fd);
  const std::string listing = T::RunPython(
      "import os, sys\n"
      "for top, dirs, files in sorted(os.walk(sys.argv[1])):\n"
      "    for f in sorted(files): print(os.path.relpath(os.path.join(top, f), sys.argv[1]))\n",
      {root_});
  EXPECT_EQ(listing,
            "Games/Mixed.txt\nGames/mixed.txt\nGames/Paks/Created.Bin\nGames/Paks/Data.PAK\n"
            "first.last/Notes\n");
}

}  // namespace
}  // namespace Kel::Sys
