// Process start-up and shut-down. InitProcess runs once per process, so every
// case runs the helper program as a child in a temporary installation and
// reads what it reports.
#include "config/ProcessStartup.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

using Kel::Test::ParseLines;

std::string RealPath(const fs::path& path) { return fs::canonical(path).string(); }

class ProcessStartupTest : public ::testing::Test {
 protected:
  // Runs init_process in `workDir` with the lock folder inside the installation.
  std::map<std::string, std::string> Init(const fs::path& workDir,
                                          const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"init_process"};
    all.insert(all.end(), args.begin(), args.end());
    T::ChildOptions options;
    options.workDir = workDir.string();
    options.env = {{"KEL_LOCK_DIR", (install_.Path() / "locks").string()}};
    const T::ChildResult r = T::RunScenario(all, options);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    return ParseLines(r.out);
  }

  T::TempDir install_;
};

TEST(InstallRootTest, Bin32AndBin64FoldersLeadToTheirParent) {
  const std::pair<const char*, const char*> rows[] = {
      {"/games/q/bin64", "/games/q"},
      {"/games/q/bin32", "/games/q"},
      {"/games/q/BIN64", "/games/q"},
      {"/games/q/Bin32/", "/games/q"},
      {"/bin64", "/"},
      {"/games/q/bin32x", "/games/q/bin32x"},
      {"/games/q/xbin64", "/games/q/xbin64"},
      {"/games/q/bin", "/games/q/bin"},
      {"/games/bin64/q", "/games/bin64/q"},
      {"/", "/"},
  };
  for (auto [folder, root] : rows) EXPECT_EQ(ChooseInstallRoot(folder), root) << folder;
}

TEST_F(ProcessStartupTest, RootFromTheCurrentDirectoryBecomesCurrent) {
  const std::pair<const char*, const char*> rows[] = {
      {"", ""}, {"bin64", ""}, {"BIN32", ""}, {"bin32x", "bin32x"}, {"tools", "tools"}};
  for (auto [sub, expected] : rows) {
    SCOPED_TRACE(sub);
    fs::create_directories(install_.Path() / sub);
    auto v = Init(install_.Path() / sub);
    EXPECT_EQ(v["root"], RealPath(install_.Path() / expected));
    EXPECT_EQ(v["started"], "1");
    EXPECT_EQ(v["shutdown"], "1");  // shut-down leaves the flag set
    EXPECT_EQ(v["brokenPipe"], "EPIPE");
  }
}

TEST_F(ProcessStartupTest, RootFromTheProgramFolderAndOldCrashFilesGo) {
  // The program's own copy sits in bin64 of the installation; it is started
  // from elsewhere.
  fs::create_directories(install_.Path() / "bin64");
  const fs::path program = install_.Path() / "bin64" / "kel_test_helper";
  std::error_code ec;
  fs::create_hard_link(std::getenv("KEL_TEST_HELPER"), program, ec);
  if (ec) fs::copy_file(std::getenv("KEL_TEST_HELPER"), program);
  for (const char* name : {"kel.log", "kel.dmp", "other.log", "crashes/kel.log", "crashes/x.dmp"}) {
    fs::create_directories((install_.Path() / name).parent_path());
    T::WriteFileBytes(install_.Path() / name, "old");
  }
  T::TempDir elsewhere;
  T::ChildOptions options;
  options.workDir = elsewhere.Str();
  options.env = {{"KEL_LOCK_DIR", (install_.Path() / "locks").string()}};
  const T::ChildResult r = T::RunProgram({program.string(), "init_process", "--program-folder"}, options);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
  EXPECT_EQ(ParseLines(r.out)["root"], RealPath(install_.Path()));
  EXPECT_FALSE(fs::exists(install_.Path() / "kel.log"));
  EXPECT_FALSE(fs::exists(install_.Path() / "kel.dmp"));
  // Only the program's own pair goes; the crash folder is the upload's.
  EXPECT_TRUE(fs::exists(install_.Path() / "other.log"));
  EXPECT_TRUE(fs::exists(install_.Path() / "crashes/kel.log"));
  EXPECT_TRUE(fs::exists(install_.Path() / "crashes/x.dmp"));
}

TEST_F(ProcessStartupTest, CommandLineFillsTheBoundVariables) {
  auto v = Init(install_.Path(), {"-q", "--wait-for-parent=1234", "--change-public-users-dir",
                                  "/data/two words", "--unknown-option", "stray", "--after-patch"});
  EXPECT_EQ(v["quiet"], "1");
  EXPECT_EQ(v["waitForParent"], "1234");
  EXPECT_EQ(v["publicDir"], "/data/two words");
  EXPECT_EQ(v["afterPatch"], "1");
  EXPECT_EQ(v["allow"], "0");
}

TEST_F(ProcessStartupTest, CommandLineErrorsAreDroppedAndStartGoesOn) {
  // The bad number stops the store before the bound variables are filled:
  // "quiet" is in the parsed map, yet the caller's variable stays false.
  auto v = Init(install_.Path(), {"--quiet", "--wait-for-parent=abc"});
  EXPECT_EQ(v["started"], "1");
  EXPECT_EQ(v["quietStored"], "1");
  EXPECT_EQ(v["quiet"], "0");
  EXPECT_EQ(v["waitForParent"], "0");
  EXPECT_EQ(v["mainThread"], "1 name=[]");

  // A value missing at the end is dropped the same way.
  v = Init(install_.Path(), {"--allow-mutiple-instances", "--change-public-users-dir"});
  EXPECT_EQ(v["started"], "1");
  EXPECT_EQ(v["allow"], "0");
}

TEST_F(ProcessStartupTest, OverridesSiteAndInstanceNameFollowTheInstallation) {
  // Nothing configured: the base name and host index 0.
  auto v = Init(install_.Path());
  EXPECT_EQ(v["mutex"], "kel_0");
  EXPECT_EQ(v["mutexNoEnv"], "Quorvane_0");
  EXPECT_EQ(v["updateUrl"], "(none)");
  EXPECT_EQ(v["site"], "");

  T::WriteFileBytes(install_.Path() / "kel.cfg",
                    "# local servers\r\nweb.update.url=http://127.0.0.1:8080/u\r\nbare.flag\r\n"
                    "host.index=3\r\n");
  T::WriteFileBytes(install_.Path() / "site.txt", "pro01");
  v = Init(install_.Path());
  EXPECT_EQ(v["updateUrl"], "http://127.0.0.1:8080/u");
  EXPECT_EQ(v["bareFlag"], "1");
  EXPECT_EQ(v["site"], "pro01");
  EXPECT_EQ(v["mutex"], "kel_3_pro01");
  EXPECT_EQ(v["mutexNoEnv"], "Quorvane_3");
}

// The files read whole at start-up, each replaced in turn by something that is
// not a short regular file: a FIFO (no writer ever comes), a link to an
// endless device, a sparse file of 300 MB. Start-up neither waits nor grows:
// it names the file on the error output and goes on as if the file were
// missing, while the other two files still count.
TEST_F(ProcessStartupTest, UnreadableStartupFilesAreNamedAndTakenAsMissing) {
  struct File {
    const char* name;
    const char* content;  // what it holds when it is readable
    const char* key;      // what init_process reports of it
    const char* value;    // read from the file
    const char* missing;  // without it
  };
  const File files[] = {
      {"kel.cfg", "web.update.url=http://127.0.0.1:8080/u\n", "updateUrl", "http://127.0.0.1:8080/u",
       "(none)"},
      {"site.txt", "test-2", "site", "test-2", ""},
      {"version.txt", "2.5.0.17\r\n", "version", "2.5.0.17", "17.4.2.170258"},
  };
  auto writeAll = [&] {
    for (const File& f : files) {
      fs::remove(install_.Path() / f.name);
      T::WriteFileBytes(install_.Path() / f.name, f.content);
    }
  };
  T::ChildOptions options;
  options.workDir = install_.Str();
  options.env = {{"KEL_LOCK_DIR", (install_.Path() / "locks").string()}};
  // A start-up that reads an endless file is stopped early rather than
  // taking the machine's memory.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":hard_rss_limit_mb=1024";
  options.timeoutSeconds = 30;

  writeAll();
  const T::ChildResult plain = T::RunScenario({"init_process"}, options);
  ASSERT_TRUE(plain.exited && plain.exitCode == 0) << plain.err;
  auto v = ParseLines(plain.out);
  for (const File& f : files) EXPECT_EQ(v[f.key], f.value) << f.name;
  EXPECT_EQ(plain.err.find("cannot read"), std::string::npos) << plain.err;

  const char* kinds[] = {"fifo", "/dev/zero", "300 MB"};
  for (const File& bad : files) {
    for (const std::string kind : kinds) {
      SCOPED_TRACE(std::string(bad.name) + " as " + kind);
      writeAll();
      const fs::path path = install_.Path() / bad.name;
      fs::remove(path);
      if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else if (kind == "/dev/zero") {
        fs::create_symlink("/dev/zero", path);
      } else {
        T::WriteFileBytes(path, bad.content);
        fs::resize_file(path, 300u << 20);
      }
      const T::ChildResult r = T::RunScenario({"init_process"}, options);
      ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
      v = ParseLines(r.out);
      for (const File& f : files) EXPECT_EQ(v[f.key], &f == &bad ? f.missing : f.value) << f.name;
      EXPECT_NE(r.err.find("cannot read \"" + RealPath(install_.Path()) + "/" + bad.name + "\""),
                std::string::npos)
          << r.err;
      EXPECT_LT(r.maxRssKb, plain.maxRssKb + 64 * 1024) << "plain start-up: " << plain.maxRssKb << " kB";
    }
  }
}

TEST(ProcessStartupMisuseTest, RootThatCannotBeMadeCurrentEndsStartUpWithAFilesystemError) {
  T::TempDir install;
  fs::create_directories(install.Path() / "gone");
  T::ChildOptions options;
  options.workDir = (install.Path() / "gone").string();
  options.env = {{"KEL_LOCK_DIR", install.Str() + "/locks"}};
  const T::ChildResult r = T::RunScenario({"init_lost_root"}, options);
  EXPECT_EQ(r.out, "threw=filesystem_error\n") << r.err;
}

TEST(ProcessStartupMisuseTest, MisuseEndsInAFatalStopWithItsText) {
  const std::pair<const char*, const char*> rows[] = {
      {"twice", "CrashInfo=1\r\n"},
      {"shutdown-first", "CrashInfo=0\r\n"},
      {"abort", "CrashInfo=\r\n"},
      {"attach", "CrashInfo= again\r\n"},
  };
  T::TempDir install;
  for (auto [how, line] : rows) {
    SCOPED_TRACE(how);
    T::ChildOptions options;
    options.workDir = install.Str();
    options.env = {{"KEL_LOCK_DIR", install.Str() + "/locks"}};
    const T::ChildResult r = T::RunScenario({"init_misuse", how}, options);
    EXPECT_EQ(r.out, std::string(line) + "flags=0\n");
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.signal, SIGTRAP);
  }
}

}  // namespace
