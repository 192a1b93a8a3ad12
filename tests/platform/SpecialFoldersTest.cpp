// User folders and environment lookups, with HOME and XDG_* pointed at a
// temporary folder.
#include "platform/SpecialFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

using Kel::Test::ScopedEnv;

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

class SpecialFoldersTest : public ::testing::Test {
 protected:
  std::string Home() const { return home_.Str(); }
  void WriteUserDirs(const std::string& text) {
    fs::create_directories(config_.Path());
    T::WriteFileBytes(config_.Path() / "user-dirs.dirs", text);
  }
  // What the reference script answers in the same environment.
  std::string XdgUserDir(const char* name) {
    T::ChildResult r = T::RunProgram({"xdg-user-dir", name});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '/')) out.pop_back();
    return out;
  }
  static bool HaveXdgUserDir() { return ::access("/usr/bin/xdg-user-dir", X_OK) == 0; }

  T::TempDir home_;
  T::TempDir config_;
  ScopedEnv homeEnv_{"HOME", home_.Str()};
  ScopedEnv configEnv_{"XDG_CONFIG_HOME", config_.Str()};
  ScopedEnv documentsEnv_{"XDG_DOCUMENTS_DIR", std::nullopt};
  ScopedEnv publicShareEnv_{"XDG_PUBLICSHARE_DIR", std::nullopt};
  ScopedEnv publicEnv_{"PUBLIC", std::nullopt};
};

TEST_F(SpecialFoldersTest, UserDirsFileIsReadLikeXdgUserDir) {
  struct Case {
    std::string fileText;
    std::string expected;  // relative to home when it starts with "~"
  };
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n", "~/My Docs"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"/srv/first.last/docs/\"\r\n",
       "/srv/first.last/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "~/b"},  // last wins
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "~"},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", ""},  // neither absolute nor under $HOME
      {"XDG_DOCUMENTS_DIR=\"$HOME/Quote\\\"d\"\n", "~/Quote\"d"},
  };
  for (const Case& c : cases) {
    WriteUserDirs(c.fileText);
    const std::string expected = c.expected.rfind("~", 0) == 0 ? Home() + c.expected.substr(1)
                                                               : c.expected;
    EXPECT_EQ(GetXdgUserDirectory("DOCUMENTS"), expected) << c.fileText;
    // The shell keeps a CR at a line end; we drop it, as for every line file.
    if (HaveXdgUserDir() && !expected.empty() && c.fileText.find('\r') == std::string::npos) {
      EXPECT_EQ(XdgUserDir("DOCUMENTS"), expected) << c.fileText;
    }
  }
  // Without the file, the environment speaks.
  fs::remove(config_.Path() / "user-dirs.dirs");
  ScopedEnv env("XDG_DOCUMENTS_DIR", Home() + "/FromEnv");
  EXPECT_EQ(GetXdgUserDirectory("DOCUMENTS"), Home() + "/FromEnv");
  if (HaveXdgUserDir()) {
    EXPECT_EQ(XdgUserDir("DOCUMENTS"), Home() + "/FromEnv");
  }
}

// A "user-dirs.dirs" that is a FIFO is not waited on: it counts as missing,
// the environment speaks, and the file is named on the error output.
TEST_F(SpecialFoldersTest, UserDirsFifoIsNamedAndTakenAsMissing) {
  fs::create_directories(config_.Path());
  const std::string fifo = (config_.Path() / "user-dirs.dirs").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv env("XDG_DOCUMENTS_DIR", Home() + "/FromEnv");
  std::string folder;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(T::ReturnsAtOnce(fifo, [&] { folder = GetXdgUserDirectory("DOCUMENTS"); }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(folder, Home() + "/FromEnv");
  EXPECT_NE(err.find("cannot read \"" + fifo + "\": it is not a regular file"), std::string::npos) << err;
}

TEST_F(SpecialFoldersTest, DocumentsFallBackToDocumentsThenHome) {
  // Configured and made on request.
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(GetDocumentsFolderPath(true), Home() + "/Papers");
  EXPECT_TRUE(fs::is_directory(home_.Path() / "Papers"));

  // Configured but missing, not to be made: ~/Documents when it is there.
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n");
  EXPECT_EQ(GetDocumentsFolderPath(false), Home());
  fs::create_directory(home_.Path() / "Documents");
  EXPECT_EQ(GetDocumentsFolderPath(false), Home() + "/Documents");

  // Nothing configured: ~/Documents, made on request.
  fs::remove(config_.Path() / "user-dirs.dirs");
  fs::remove(home_.Path() / "Documents");
  EXPECT_EQ(GetDocumentsFolderPath(false), Home());
  EXPECT_EQ(GetDocumentsFolderPath(true), Home() + "/Documents");
  EXPECT_TRUE(fs::is_directory(home_.Path() / "Documents"));
}

TEST_F(SpecialFoldersTest, NoHomeGivesNoFolderRatherThanTheRoot) {
  // A home folder that cannot be used, and no configuration: never "/" or "".
  ScopedEnv home("HOME", "/nonexistent-home-for-test");
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const std::string documents = GetDocumentsFolderPath(false);
  EXPECT_NE(documents, "/");
  EXPECT_EQ(documents, "/nonexistent-home-for-test");
  EXPECT_EQ(GetPublicFolderPath(false), "");
  // Nor is anything made below a home that is not there.
  EXPECT_EQ(GetPublicFolderPath(true), "");
  EXPECT_EQ(GetDocumentsFolderPath(true), "/nonexistent-home-for-test");
  EXPECT_FALSE(fs::exists("/nonexistent-home-for-test"));
}

TEST_F(SpecialFoldersTest, PublicFolderOrder) {
  {
    ScopedEnv pub("PUBLIC", "/srv/public/");
    EXPECT_EQ(GetPublicFolderPath(true), "/srv/public");
  }
  WriteUserDirs("XDG_PUBLICSHARE_DIR=\"$HOME/Shared\"\n");
  EXPECT_EQ(GetPublicFolderPath(false), "");
  EXPECT_EQ(GetPublicFolderPath(true), Home() + "/Shared");
  fs::remove(config_.Path() / "user-dirs.dirs");
  EXPECT_EQ(GetPublicFolderPath(true), Home() + "/Public");
  EXPECT_TRUE(fs::is_directory(home_.Path() / "Public"));
}

TEST_F(SpecialFoldersTest, EnvironmentAndTemp) {
  const std::string longValue(5000, 'v');
  ScopedEnv a("KEL_TEST_LONG", longValue);
  ScopedEnv b("KEL_TEST_EMPTY", "");
  ScopedEnv c("KEL_TEST_ABSENT", std::nullopt);
  std::string value = "x";
  EXPECT_TRUE(GetEnvironmentVariable("KEL_TEST_LONG", &value));
  EXPECT_EQ(value, longValue);
  EXPECT_TRUE(GetEnvironmentVariable("KEL_TEST_EMPTY", &value));
  EXPECT_EQ(value, "");
  SetLastError(0);
  EXPECT_FALSE(GetEnvironmentVariable("KEL_TEST_ABSENT", &value));
  EXPECT_EQ(GetLastError(), kErrorEnvVarNotFound);
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/");
    EXPECT_EQ(GetTempFolderPath(), "/var/tmp");
  }
  ScopedEnv tmp("TMPDIR", std::nullopt);
  EXPECT_EQ(GetTempFolderPath(), "/tmp");
}

}  // namespace
}  // namespace Kel::Sys
