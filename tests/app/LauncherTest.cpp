// The launcher program as a player starts it: in its installation root, with
// its own home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Content());
    fs::create_directories(root_.Path() / "home" / "run");
    fs::permissions(root_.Path() / "home" / "run", fs::perms::owner_all);
    T::WriteFileBytes(root_.Path() / "version.txt", "2.5.0.17\r\n");
  }

  fs::path Content() const { return root_.Path() / "public_users_data" / "dynamic_content"; }

  // Two archives written by Python's zipfile; `damage` breaks the second one's
  // central directory.
  void MakePackages(bool damage) {
    T::RunPython(R"(
import sys, zipfile
for n in (1, 2):
    p = f"{sys.argv[1]}/dynamic_content{n:02d}.pak"
    with zipfile.ZipFile(p, "w") as z:
        z.writestr("a.dat", b"a" * 100)
        z.writestr("b.dat", b"b" * 10)
if sys.argv[2] == "1":
    p = f"{sys.argv[1]}/dynamic_content02.pak"
    data = bytearray(open(p, "rb").read())
    cd = data.rfind(b"PK\x01\x02")
    data[cd:cd + 4] = b"XXXX"
    open(p, "wb").write(bytes(data))
)",
                  {Content().string(), damage ? "1" : "0"});
  }

  T::ChildResult Run(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{T::LauncherPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return T::RunProgram(argv, Options());
  }

  // The installation root as working folder and a home folder of its own.
  T::ChildOptions Options() const {
    T::ChildOptions options;
    options.workDir = root_.Str();
    const std::string home = (root_.Path() / "home").string();
    options.env = {{"HOME", home},
                   {"XDG_CONFIG_HOME", home + "/.config"},
                   {"XDG_RUNTIME_DIR", home + "/run"},
                   {"KEL_REGISTRY_DIR", home + "/registry"},
                   {"KEL_LOCK_DIR", home + "/locks"}};
    return options;
  }

  T::TempDir root_;
};

TEST_F(LauncherTest, ReportsTheInstallationAndChecksItsPackages) {
  MakePackages(false);
  T::ChildResult r = Run();
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("installed version:  2.5.0.17\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("packages:           2 (4 entries, 0 damaged)"), std::string::npos)
      << r.out;
}

TEST_F(LauncherTest, NamesADamagedPackage) {
  MakePackages(true);
  T::ChildResult r = Run();
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("damaged package: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dynamic_content02.pak"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 damaged"), std::string::npos) << r.out;
}

TEST_F(LauncherTest, WaitsForItsParentToEnd) {
  // A parent that is gone already: nothing to wait for.
  T::ChildResult r = Run({"--wait-for-parent", "999999", "--after-patch"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0);
  // A live parent that ends soon: the launcher goes on after it, well before
  // the 10 s limit would run out (the test only checks that it went on).
  T::ChildResult shell = T::RunProgram(
      {"sh", "-c", "sleep 1 & echo $!; \"$0\" --wait-for-parent $! --after-patch; echo done",
       T::LauncherPath()},
      Options());
  EXPECT_NE(shell.out.find("done"), std::string::npos) << shell.out << shell.err;
  EXPECT_NE(shell.out.find("New update system installed!"), std::string::npos) << shell.out;
}

TEST_F(LauncherTest, AfterPatchEndsWithItsMessage) {
  T::ChildResult r = Run({"--after-patch"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "New update system installed!\r\nPlease restart Quorvane Vuzizura.\n");
}

}  // namespace
