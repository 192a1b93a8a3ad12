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

  T::ChildResult Run(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{T::ShippedLauncherPath()};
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
                   {"KEL_LOCK_DIR", home + "/locks"},
                   {"DISPLAY", ""}};
    return options;
  }

  T::TempDir root_;
};

// Without a display the launcher runs its start-up without windows: boxes
// go to standard error, and it ends where it would have to ask.
TEST_F(LauncherTest, WithoutWindowsItEndsAtTheLanguageQuestion) {
  T::ChildResult r = Run({"--quiet"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
}

TEST_F(LauncherTest, ASecondCopySaysTheFirstRuns) {
  // util-linux flock holds the launcher's own lock, as a first copy would.
  fs::create_directories(root_.Path() / "home" / "locks");
  const std::string lock = (root_.Path() / "home" / "locks" / "launcher_0.lock").string();
  T::ChildResult r = T::RunProgram(
      {"flock", lock, "sh", "-c", "\"$0\" --quiet; echo \"exit $?\"", T::ShippedLauncherPath()}, Options());
  EXPECT_NE(r.err.find("Trailgate is already running"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("exit 0"), std::string::npos) << r.out;
}

// A single copy whose lock name is long (a site name of 250 letters) runs; one
// whose lock cannot be made (a file where the lock folder belongs) says why
// and is not told that another copy runs.
TEST_F(LauncherTest, ASingleCopyIsNeverToldThatAnotherRuns) {
  T::WriteFileBytes(root_.Path() / "site.txt", std::string(250, 'a'));
  T::ChildResult r = Run({"--quiet"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.err.find("already running"), std::string::npos) << r.err;

  fs::remove_all(root_.Path() / "home" / "locks");
  T::WriteFileBytes(root_.Path() / "home" / "locks", "not a folder");
  r = Run({"--quiet"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.err.find("already running"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot be made in \"" + (root_.Path() / "home" / "locks").string() +
                       "\": Not a directory"),
            std::string::npos)
      << r.err;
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
       T::ShippedLauncherPath()},
      Options());
  EXPECT_NE(shell.out.find("done"), std::string::npos) << shell.out << shell.err;
  EXPECT_NE(shell.err.find("New update system installed!"), std::string::npos) << shell.err;
}

TEST_F(LauncherTest, AfterPatchEndsWithItsMessage) {
  T::ChildResult r = Run({"--after-patch"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("New update system installed!\r\nPlease restart Quorvane Vuzizura.\n"), std::string::npos)
      << r.err;
}

// The window tests' switch that makes wx assertions fatal lives in the
// launcher's test build alone: the program players get does not hold its name.
TEST_F(LauncherTest, ShippedLauncherHoldsNoTestSwitch) {
  EXPECT_EQ(T::RunPython("import sys\n"
                         "print([b'KEL_WX_ASSERT_ABORT' in open(f, 'rb').read() for f in sys.argv[1:]])\n",
                         {T::ShippedLauncherPath(), T::LauncherPath()}),
            "[False, True]\n");
}

}  // namespace
