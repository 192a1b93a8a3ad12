// Application environment: program names, "version.txt", the option store and
// the user-data folder.
#include "config/AppEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "config/OptionStore.h"
#include "core/Version.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

// Runs each test in a fresh installation root (the current directory).
class AppEnvironmentTest : public ::testing::Test {
 protected:
  // Makes the temporary root the current directory, so that the relative "version.txt" the
  // environment reads is the file these tests write; the old directory is kept for TearDown.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(root_.Path());
  }
  // The old directory comes back first, so the re-initialisation reads the test program's own
  // directory and not the temporary root. Clearing the user-data folder and re-initialising keeps
  // this test's global state out of the next test.
  void TearDown() override {
    fs::current_path(previous_);
    SetUserDataFolder("");
    InitAppEnvironment();
  }
  // The file lands in the current directory, so ReadFirstLineVersion("version.txt") and
  // InitAppEnvironment find it.
  void WriteVersionFile(const std::string& bytes) { T::WriteFileBytes(root_.Path() / "version.txt", bytes); }

  T::TempDir root_;
  fs::path previous_;
};

// The underscore stays at the front of the rest. Text without one gives an empty rest, and a
// leading underscore gives an empty prefix.
TEST(SplitAtFirstUnderscoreTest, SplitsAtTheFirstUnderscoreAndKeepsIt) {
  struct Case {
    const char* text;
    const char* prefix;
    const char* rest;
  };
  const Case cases[] = {
      {"launcher", "launcher", ""},
      {"launcher_test", "launcher", "_test"},
      {"launcher_a_b", "launcher", "_a_b"},
      {"_lead", "", "_lead"},
      {"trail_", "trail", "_"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both outputs start as "old", so a case that left an output untouched instead of emptying it
    // would fail.
    std::string prefix = "old", rest = "old";
    SplitAtFirstUnderscore(c.text, prefix, rest);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(rest, c.rest);
  }
  // The text may be one of the outputs.
  std::string text = "a_b", rest;
  // Here the input and the prefix output are the same string; the rest must still be "_b", not cut
  // from the already shortened text.
  SplitAtFirstUnderscore(text, text, rest);
  EXPECT_EQ(text, "a");
  EXPECT_EQ(rest, "_b");
}

// The helper program runs under several file names (hard links, so each one
// is its own name on disk); Python splits the same names for comparison.
TEST_F(AppEnvironmentTest, ProgramNamesComeFromTheProgramFile) {
  // The helper program is named by this variable; without it there is nothing to run under the
  // test names.
  const char* helper = std::getenv("KEL_TEST_HELPER");
  ASSERT_NE(helper, nullptr);
  const std::vector<std::string> names = {"Trailgate.exe", "Trailgate_test.exe", "launcher_a_b",
                                          "launcher.v2_x", "plain"};
  std::string joined;
  for (const std::string& name : names) {
    const fs::path link = root_.Path() / name;
    std::error_code error;
    // When a hard link cannot be made, a copy still gives the helper its own file name.
    fs::create_hard_link(helper, link, error);
    if (error) fs::copy_file(helper, link);
    joined += name + "\n";
  }
  // Python is the reference: splitext drops the last extension, and partition splits at the first
  // underscore. "Trailgate_test.exe" gives "Trailgate_test|Trailgate|_test". "launcher.v2_x" gives
  // stem "launcher" with an empty suffix, since ".v2_x" counts as the extension.
  const std::string expected = T::RunPython(
      "import os, sys\n"
      "for name in sys.stdin.read().split():\n"
      "    stem = os.path.splitext(name)[0]\n"
      "    base, sep, rest = stem.partition('_')\n"
      "    print(stem, base, sep + rest, sep='|')\n",
      {}, joined);
  std::istringstream want(expected);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string program = (root_.Path() / name).string();
    // The "app_names" command prints four lines: the program path, stem, base and suffix.
    const T::ChildResult r = T::RunProgram({program, "app_names"});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
    std::istringstream got(r.out);
    std::string path, stem, base, suffix;
    std::getline(got, path);
    std::getline(got, stem);
    std::getline(got, base);
    std::getline(got, suffix);
    EXPECT_EQ(path, program);
    std::string line;
    std::getline(want, line);
    EXPECT_EQ(stem + "|" + base + "|" + suffix, line);
  }
}

// Read again later (the about box, the version check), a "version.txt" that
// is a FIFO or far longer than a line is not waited on nor read: it is named
// on the error output and the built-in version stands.
TEST_F(AppEnvironmentTest, VersionFileThatIsNoShortRegularFileCountsAsMissing) {
  // A short regular file is read first, so the later fallbacks are not just a reload that never
  // reads.
  WriteVersionFile("2.5.0.17\n");
  EXPECT_EQ(ReloadLoaderVersion(), "2.5.0.17");
  const fs::path path = root_.Path() / "version.txt";
  // Opening a FIFO with no writer would block, and the long file is far more than one line; both
  // must be passed over.
  for (const std::string kind : {"fifo", "long"}) {
    SCOPED_TRACE(kind);
    fs::remove(path);
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      WriteVersionFile("2.5.0.17\n" + std::string(5000, '#'));
    }
    std::string version;
    testing::internal::CaptureStderr();
    // The reload must come back without waiting on the FIFO or reading the long file.
    EXPECT_TRUE(T::ReturnsAtOnce(path.string(), [&] { version = ReloadLoaderVersion(); }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(version, "17.4.2.170258");
    // The error names the canonical path of the file it refused.
    EXPECT_NE(err.find("cannot read \"" + fs::canonical(path).string() + "\""), std::string::npos) << err;
  }
}

TEST_F(AppEnvironmentTest, VersionFileVariants) {
  const std::string builtIn = "17.4.2.170258";
  struct Case {
    const char* label;
    std::string bytes;  // "<none>": no file
    bool read;
    const char* loaderVersion;
  };
  // Among these: only the first line is looked at, and leading zeros are rewritten ("01.002"
  // becomes "1.2"). A version of all zeros, blanks, a byte-order mark or a stray CR makes the file
  // count as unread.
  const Case cases[] = {
      {"no file", "<none>", false, builtIn.c_str()},
      {"no line end", "1.2.3.4", true, "1.2.3.4"},
      {"LF", "1.2.3.4\n", true, "1.2.3.4"},
      {"CR LF", "1.2.3.4\r\n", true, "1.2.3.4"},
      {"CR LF then more lines", "5.6.7.8\r\n9.9.9.9\r\n", true, "5.6.7.8"},
      {"only the first line counts", "bad\n1.2.3.4\n", false, builtIn.c_str()},
      {"leading zeros take the version's own form", "01.002.3.4\n", true, "1.2.3.4"},
      {"null version counts as missing", "0.0.0.0\r\n", false, builtIn.c_str()},
      {"empty file", "", false, builtIn.c_str()},
      {"empty first line", "\n1.2.3.4\n", false, builtIn.c_str()},
      {"CR alone", "\r\n", false, builtIn.c_str()},
      {"two CRs", "1.2.3.4\r\r\n", false, builtIn.c_str()},
      {"trailing blank", "1.2.3.4 \n", false, builtIn.c_str()},
      {"three parts", "1.2.3\n", false, builtIn.c_str()},
      {"five parts", "1.2.3.4.5\n", false, builtIn.c_str()},
      {"garbage", "\x7f" "ELF\x02\x01", false, builtIn.c_str()},
      {"byte-order mark", "\xef\xbb\xbf" "1.2.3.4\n", false, builtIn.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(root_.Path() / "version.txt");
    if (c.bytes != "<none>") WriteVersionFile(c.bytes);
    Version version(9, 9, 9, 9);
    EXPECT_EQ(ReadFirstLineVersion("version.txt", version), c.read);
    if (c.read) {
      EXPECT_EQ(version.ToString(), c.loaderVersion);
    } else {
      EXPECT_TRUE(version.IsNull());
    }
    // Init re-reads the file, and when it is unread GetLoaderVersion falls back to the built-in
    // version.
    InitAppEnvironment();
    EXPECT_EQ(GetLoaderVersion(), c.loaderVersion);
  }
}

TEST_F(AppEnvironmentTest, BuiltInVersionUsesDots) {
  EXPECT_EQ(GetBuiltInVersion(), "17.4.2.170258");
  // The built-in constant holds commas, while GetBuiltInVersion returns it with dots.
  EXPECT_NE(std::strchr(kBuiltInVersion, ','), nullptr);
}

TEST_F(AppEnvironmentTest, ReloadReadsTheVersionFileAgain) {
  WriteVersionFile("1.2.3.4\n");
  InitAppEnvironment();
  EXPECT_EQ(GetLoaderVersion(), "1.2.3.4");
  WriteVersionFile("2.0.0.7\r\n");
  // GetLoaderVersion keeps the value read at Init; a changed file counts only after
  // ReloadLoaderVersion.
  EXPECT_EQ(GetLoaderVersion(), "1.2.3.4");
  EXPECT_EQ(ReloadLoaderVersion(), "2.0.0.7");
  EXPECT_EQ(GetLoaderVersion(), "2.0.0.7");
  fs::remove(root_.Path() / "version.txt");
  // With the file gone, a reload falls back to the built-in version.
  EXPECT_EQ(ReloadLoaderVersion(), GetBuiltInVersion());
}

TEST_F(AppEnvironmentTest, InitStartsWithAnEmptyOptionStore) {
  // An override is set first, so the check after Init shows it gone and the default false back.
  ApplyOptionOverrides({"client.store_public_user_files_locally=true"});
  EXPECT_TRUE(GetOptionBool("client.store_public_user_files_locally", false));
  const OptionStore* before = GetOptionStore();
  InitAppEnvironment();
  ASSERT_NE(GetOptionStore(), nullptr);
  // Init puts a new store object in place, not the old one emptied.
  EXPECT_NE(GetOptionStore(), before);
  EXPECT_FALSE(GetOptionBool("client.store_public_user_files_locally", false));
}

TEST_F(AppEnvironmentTest, CrashCopyOfTheUserDataFolderOutlivesChanges) {
  // The output folder is "out/" by default.
  EXPECT_EQ(GetOutFolder(), "out/");
  SetUserDataFolder("first/");
  // The pointer from the first call is kept through a later change of folder.
  const char* first = GetUserDataFolderForCrash();
  EXPECT_STREQ(first, "first/");
  SetUserDataFolder("second/");
  EXPECT_EQ(GetUserDataFolder(), "second/");
  EXPECT_STREQ(GetUserDataFolderForCrash(), "second/");
  // A crash path that took the old text may still be reading it.
  EXPECT_STREQ(first, "first/");
}

}  // namespace
