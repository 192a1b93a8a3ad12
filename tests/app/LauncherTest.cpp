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
    T::ChildOptions options;
    options.workDir = root_.Str();
    const std::string home = (root_.Path() / "home").string();
    options.env = {{"HOME", home},
                   {"XDG_CONFIG_HOME", home + "/.config"},
                   {"XDG_RUNTIME_DIR", home + "/run"},
                   {"KEL_REGISTRY_DIR", home + "/registry"},
                   {"KEL_LOCK_DIR", home + "/locks"}};
    return T::RunProgram(argv, options);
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

TEST_F(LauncherTest, AfterPatchEndsWithItsMessage) {
  T::ChildResult r = Run({"--after-patch"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "New update system installed!\r\nPlease restart Quorvane Vuzizura.\n");
}

}  // namespace
