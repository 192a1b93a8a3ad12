// Package names: forming, listing and choosing the numbered package files of
// a series in the package folder.
#include "packages/PackageNames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <set>

#include "config/AppFolders.h"
#include "core/Exception.h"
#include "core/TextUtils.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

std::vector<std::string> Lines(const std::string& text) { return T::Split(text, '\n'); }

// The package folder is "Paks" on disk but set lower-cased, as a normalised
// setting would give it, so every lookup has to ignore letter case.
class PackageNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Disk());
    AppFolders::SetPackageFolder(ToLower(Disk().string()) + "/");
  }
  void TearDown() override { AppFolders::SetPackageFolder(""); }

  fs::path Disk() const { return dir_.Path() / "Paks"; }
  void Touch(const std::string& name, uint64_t size = 0) {
    T::WriteFileBytes(Disk() / name, "");
    if (size != 0) fs::resize_file(Disk() / name, size);  // sparse
  }
  std::string Path(const std::string& name) const { return AppFolders::GetPackageFolder() + name; }

  T::TempDir dir_;
};

// Python's own formatting of the same rule, for every number and a few bases.
TEST(PackageNameFormTest, NamesMatchPythonFormatting) {
  const std::vector<std::string> bases = {"a/b/", "x", "", "territories/Ab/", "a//b/", "x_y/"};
  std::string input;
  for (const std::string& base : bases) input += base + "\n";
  const std::vector<std::string> expected = Lines(T::RunPython(
      "import sys\n"
      "for base in sys.stdin.read().split('\\n')[:-1]:\n"
      "    for n in range(1, 100):\n"
      "        print('%s%02d.pak' % (base.replace('/', '_'), n))\n",
      {}, input));
  std::vector<std::string> names;
  for (const std::string& base : bases) {
    for (int32_t n = 1; n <= 99; ++n) names.push_back(MakePakFileName(base, n));
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(MakePakFileName("a/b/", 3), "a_b_03.pak");
  EXPECT_EQ(MakePakFileName("x", 1), "x01.pak");
  EXPECT_EQ(MakePakFileName("", 99), "99.pak");
}

// os.listdir compared without case is the reference for which numbers exist.
TEST_F(PackageNamesTest, ListingAndFreeNameFollowTheFilesOnDisk) {
  struct Case {
    const char* label;
    const char* base;
    std::vector<std::string> files;  // created in the folder
    std::vector<std::string> listed;
    const char* freeName;            // nullptr: all taken
  };
  std::vector<std::string> all;
  for (int n = 1; n <= 99; ++n) all.push_back(MakePakFileName("t/u/", n));
  const Case cases[] = {
      {"none", "a/b/", {}, {}, "a_b_01.pak"},
      {"gap", "a/b/", {"a_b_01.pak", "a_b_03.pak"}, {"a_b_01.pak", "a_b_03.pak"}, "a_b_02.pak"},
      {"letter case ignored", "a/b/", {"A_B_01.PAK", "a_B_02.Pak"}, {"a_b_01.pak", "a_b_02.pak"},
       "a_b_03.pak"},
      {"no 00, no 100, no other series", "a/b/",
       {"a_b_00.pak", "a_b_100.pak", "a_c_01.pak", "a_b_1.pak", "a_b_02.pak.bak"}, {},
       "a_b_01.pak"},
      {"base without slash", "x", {"x01.pak", "x02.pak"}, {"x01.pak", "x02.pak"}, "x03.pak"},
      {"empty base", "", {"01.pak", "02.PAK", "04.pak"}, {"01.pak", "02.pak", "04.pak"},
       "03.pak"},
      {"all taken", "t/u/", all, all, nullptr},
  };
  // One folder per case, all read by one witness run: "<case> <name>" lines.
  std::vector<std::string> witnessArgs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path folder = dir_.Path() / ("Paks" + std::to_string(i));
    fs::create_directories(folder);
    for (const std::string& name : cases[i].files) T::WriteFileBytes(folder / name, "");
    witnessArgs.push_back(cases[i].base);
    witnessArgs.push_back(folder.string());
  }
  std::vector<std::vector<std::string>> witness(std::size(cases));
  for (const std::string& line : Lines(T::RunPython(
           "import os, sys\n"
           "args = sys.argv[1:]\n"
           "for case in range(len(args) // 2):\n"
           "    base, folder = args[2 * case], args[2 * case + 1]\n"
           "    present = {n.lower() for n in os.listdir(folder)\n"
           "               if os.path.isfile(os.path.join(folder, n))}\n"
           "    for n in range(1, 100):\n"
           "        name = '%s%02d.pak' % (base.replace('/', '_'), n)\n"
           "        if name in present: print(case, name)\n",
           witnessArgs))) {
    const size_t space = line.find(' ');
    witness.at(std::stoul(line.substr(0, space))).push_back(line.substr(space + 1));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    AppFolders::SetPackageFolder(ToLower((dir_.Path() / ("Paks" + std::to_string(i))).string()) + "/");
    EXPECT_EQ(FindPakFiles(c.base), c.listed);
    EXPECT_EQ(FindPakFiles(c.base), witness[i]);
    if (c.freeName) {
      EXPECT_EQ(FindFreePakFileName(c.base), c.freeName);
      EXPECT_EQ(AppFolders::MakeNewPakPath(c.base), Path(c.freeName));
    } else {
      try {
        FindFreePakFileName(c.base);
        ADD_FAILURE() << "no exception";
      } catch (const Kel::Exception& e) {
        EXPECT_STREQ(e.what(), "");
      }
      EXPECT_THROW(AppFolders::MakeNewPakPath(c.base), Kel::Exception);
    }
    std::vector<std::string> paths;
    for (const std::string& name : c.listed) paths.push_back(Path(name));
    EXPECT_EQ(AppFolders::ListPaksForPrefix(c.base), paths);
  }
}

// A link that leads nowhere is no package, but its number is not free either:
// a new package created through it would land wherever it points.
TEST_F(PackageNamesTest, LinkToNowhereIsSkippedButNotReused) {
  const fs::path target = dir_.Path() / "outside.pak";
  fs::create_symlink(target, Disk() / "a_b_01.pak");
  fs::create_directories(Disk() / "A_B_02.PAK");
  EXPECT_EQ(FindPakFiles("a/b/"), std::vector<std::string>{"a_b_02.pak"});
  EXPECT_EQ(FindFreePakFileName("a/b/"), "a_b_03.pak");
  EXPECT_FALSE(fs::exists(target));
}

// Sizes are made sparse, and stat(1) confirms what the choice saw.
TEST_F(PackageNamesTest, ChoiceKeepsEveryPackageBelowTheLimit) {
  constexpr uint64_t kLimit = 128000000;
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max() - 5;
  struct Case {
    const char* label;
    const char* key;
    std::vector<std::pair<std::string, uint64_t>> files;
    uint64_t size;
    const char* chosen;
  };
  const Case cases[] = {
      {"fits the first", "a/b/c.bin", {{"a_b_01.pak", kLimit - 2}}, 1, "a_b_01.pak"},
      {"one byte short of fitting", "a/b/c.bin", {{"a_b_01.pak", kLimit - 1}}, 1, "a_b_02.pak"},
      {"next one fits", "a/b/c.bin", {{"a_b_01.pak", kLimit - 1}, {"A_B_02.PAK", 10}}, 1,
       "a_b_02.pak"},
      {"gap is filled when full", "a/b/c.bin", {{"a_b_01.pak", kLimit}, {"a_b_03.pak", kLimit}}, 0,
       "a_b_02.pak"},
      {"entry alone at the limit", "a/b/c.bin", {{"a_b_01.pak", 0}}, kLimit, "a_b_02.pak"},
      {"entry just below the limit", "a/b/c.bin", {{"a_b_01.pak", 0}}, kLimit - 1, "a_b_01.pak"},
      {"size that would wrap a sum", "a/b/c.bin", {{"a_b_01.pak", 10}}, kHuge, "a_b_02.pak"},
      {"other series untouched", "a/b/c.bin", {{"a_c_01.pak", 0}}, 1, "a_b_01.pak"},
      {"short key", "file.bin", {{"01.pak", 5}}, 1, "01.pak"},
      {"short key, nothing yet", "dir/file.bin", {}, 1, "01.pak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(Disk());
    fs::create_directories(Disk());
    std::vector<std::string> names;
    for (const auto& [name, size] : c.files) {
      Touch(name, size);
      names.push_back((Disk() / name).string());
    }
    if (!names.empty()) {
      std::vector<std::string> argv = {"stat", "-c", "%s"};
      argv.insert(argv.end(), names.begin(), names.end());
      const T::ChildResult r = T::RunProgram(argv);
      std::vector<std::string> sizes = Lines(r.out);
      ASSERT_EQ(sizes.size(), c.files.size());
      for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], std::to_string(c.files[i].second));
    }
    EXPECT_EQ(AppFolders::SelectPakForWrite(c.key, c.size), Path(c.chosen));
  }
}

// A writer's chooser lists the folder once for many entries; a package it
// named anew is there for the next entry once the writer has made it.
TEST_F(PackageNamesTest, AChooserSeesThePackageItNamedAnew) {
  AppFolders::PakChooser chooser;
  Touch("A_C_01.PAK", 10);
  EXPECT_EQ(chooser.Select("a/c/x.bin", 1), Path("a_c_01.pak"));
  EXPECT_EQ(chooser.Select("a/b/x.bin", 1), Path("a_b_01.pak"));
  Touch("a_b_01.pak", 10);
  EXPECT_EQ(chooser.Select("a/b/y.bin", 1), Path("a_b_01.pak"));
  Touch("a_b_01.pak", 128000000);
  EXPECT_EQ(chooser.Select("a/b/z.bin", 1), Path("a_b_02.pak"));
  EXPECT_EQ(chooser.Select("a/c/y.bin", 1), Path("a_c_01.pak"));
}

// Something other than a package under a package's name can take no entry:
// the choice goes on with the next number instead of naming it again.
TEST_F(PackageNamesTest, ANameHeldByAnythingButAFileIsPassedOver) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); }},
      {"empty folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to a folder",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path().parent_path() / "elsewhere");
         fs::create_directory_symlink(p.parent_path().parent_path() / "elsewhere", p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(Disk());
    fs::create_directories(Disk());
    const fs::path held = Disk() / "A_B_01.PAK";
    c.make(held);
    // Looking into a FIFO would wait for a writer that never comes.
    AppFolders::PakChooser chooser;
    std::string chosen[2];
    EXPECT_TRUE(T::ReturnsAtOnce(held.string(), [&] {
      chosen[0] = AppFolders::SelectPakForWrite("a/b/c.bin", 10);
      chosen[1] = chooser.Select("a/b/c.bin", 10);
    }));
    EXPECT_EQ(chosen[0], Path("a_b_02.pak"));
    EXPECT_EQ(chosen[1], Path("a_b_02.pak"));
    // A package after it is used as before.
    Touch("a_b_02.pak", 10);
    EXPECT_EQ(chooser.Select("a/b/d.bin", 10), Path("a_b_02.pak"));
    EXPECT_EQ(AppFolders::SelectPakForWrite("a/b/c.bin", 10), Path("a_b_02.pak"));
    Touch("a_b_02.pak", 128000000);
    EXPECT_EQ(AppFolders::SelectPakForWrite("a/b/c.bin", 10), Path("a_b_03.pak"));
  }
}

TEST_F(PackageNamesTest, FullSeriesOfNinetyNineThrows) {
  for (int n = 1; n <= 99; ++n) Touch(MakePakFileName("a/b/", n), 127999999);
  EXPECT_EQ(AppFolders::SelectPakForWrite("a/b/c.bin", 0), Path("a_b_01.pak"));
  EXPECT_THROW(AppFolders::SelectPakForWrite("a/b/c.bin", 1), Kel::Exception);
}

}  // namespace

namespace {

// Keys come from downloaded planet data: none may name a package outside the
// package folder. A refused key says which key it was, and nothing is made.
TEST_F(PackageNamesTest, KeysThatCouldLeaveTheFolderAreRefused) {
  const std::string badKeys[] = {
      "..",
      "../",
      "../x/y.dat",
      "..\\..\\escaped/x/y.dat",
      "a\\b/c/d.dat",
      "/abs/x/y.dat",
      std::string("a\0b/c/d.dat", 11),
      "",
      "a//b.dat",
      "a/b//c.dat",
      "a/./b.dat",
      "a/b/..",
      "a/b/",
  };
  for (const std::string& key : badKeys) {
    SCOPED_TRACE(key);
    try {
      const std::string path = AppFolders::SelectPakForWrite(key, 10);
      ADD_FAILURE() << "accepted as " << path;
    } catch (const Kel::Exception& e) {
      EXPECT_EQ(e.GetMessage().rfind("Invalid package key \"", 0), 0u) << e.GetMessage();
      EXPECT_EQ(e.GetMessage().find('\0'), std::string::npos);
    }
  }
  // Series bases that the file layer would read as a path are refused too.
  for (const std::string& base : {std::string("..\\..\\escaped/x/"), std::string("a\\b/"), std::string("a\0/", 3)}) {
    SCOPED_TRACE(base);
    EXPECT_THROW(MakePakFileName(base, 1), Kel::Exception);
    EXPECT_THROW(FindPakFiles(base), Kel::Exception);
    EXPECT_THROW(FindFreePakFileName(base), Kel::Exception);
  }
  // Nothing appeared anywhere below the temporary folder but the package folder.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
    EXPECT_EQ(entry.path().parent_path(), dir_.Path()) << entry.path();
  }

  // Ordinary keys still find their packages, every one inside the folder.
  for (const std::string& key : {std::string("a/b/c.dat"), std::string("terr..itories/Ab/x..y.bin"),
                                 std::string("x.dat"), std::string("a/b/c/d/e.dat")}) {
    SCOPED_TRACE(key);
    const std::string path = AppFolders::SelectPakForWrite(key, 10);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(AppFolders::GetPackageFolder()).parent_path());
    EXPECT_EQ(path.find('\\'), std::string::npos);
  }
}

}  // namespace
