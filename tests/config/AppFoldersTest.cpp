// Application folders: how settings, options, the site and the user's folders
// compose the data and content folders, what Setup creates, and the package
// listing of the content folder.
#include "config/AppFolders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/FilesAndPaths.h"
#include "core/TextUtils.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;
using Kel::Sys::RegistryStore;

// Stores the parent folder setting in the registry files of `regDir`, under
// the key of `site`.
void StoreParentSetting(const fs::path& regDir, const std::string& site, const std::string& value) {
  // The registry is pointed at files in regDir and the site is set, only for the write. Both are
  // reset afterwards, so nothing of this stays in the test process. The helper child finds the
  // same files through KEL_REGISTRY_DIR.
  fs::create_directories(regDir);
  RegistryStore::SetFilesForTesting((regDir / "user.ini").string(), (regDir / "machine.ini").string());
  SetSiteNameForTesting(site);
  SetRegistryString(Kel::Settings::PublicUsersDataParentFolder, value);
  RegistryStore::SetFilesForTesting("", "");
  SetSiteNameForTesting("");
}

// Each line is split at its first '=', so "program=program_data/" gives the key "program". Lines
// without '=' are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> ParseFolders(const std::string& out) {
  std::map<std::string, std::string> folders;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) folders[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return folders;
}

// "{home}" and "{root}" stand for the case's folders; "{ROOT}" for the root
// lower-cased, as a normalised setting holds it.
std::string Expand(std::string text, const std::string& home, const std::string& root) {
  // "{ROOT}" gets the lower-cased root and "{root}" the root as it is; the match is
  // case-sensitive, so neither replacement touches the other.
  text = ReplaceAll(text, "{home}", home);
  text = ReplaceAll(text, "{ROOT}", ToLower(root));
  return ReplaceAll(text, "{root}", root);
}

// Each case runs the helper program in a fresh installation root with its own
// HOME, XDG configuration and registry files.
TEST(AppFoldersSetupTest, FolderCompositionTable) {
  // The flags argument is a bit set. In the table, "1" records the package and user-data folders
  // without creating anything, "2" creates the content folders without recording them, "3" does
  // both and "0" neither.
  struct Case {
    const char* label;
    const char* flags;
    std::vector<std::string> options;
    const char* site;          // written to site.txt when not empty
    const char* parent;        // registry setting; nullptr: not set
    const char* userDirs;      // user-dirs.dirs; nullptr: none
    bool outProgramData;       // "out/program_data/" exists beforehand
    std::map<std::string, std::string> expected;
    std::vector<std::string> created;  // relative to the root unless absolute after expansion
  };
  // The expected text keeps the doubled slash the helper prints; the created-folder lists use
  // single slashes.
  const std::string defaultPrivate = "{home}/Documents//Quorvane Vuzizura/";
  // In "parent setting is normalised" the stored value " {root}/Shared Data\\Games " is trimmed,
  // its backslashes become one slash and it is lower-cased, giving "{ROOT}/shared data/games". In
  // "public files stored locally" the parent is still recorded, but the public folders move under
  // "out/".
  const Case cases[] = {
      {"defaults", "3", {}, "", nullptr, nullptr, false,
       {{"program", "program_data/"}, {"parent", ""}, {"private", defaultPrivate},
        {"public", "public_users_data/"}, {"dynamic", "public_users_data/dynamic_content/"},
        {"participant", "public_users_data/participant_content/"},
        {"package", "public_users_data/dynamic_content/"}, {"userdata", "public_users_data/"}},
       {"{home}/Documents/Quorvane Vuzizura", "public_users_data/dynamic_content",
        "public_users_data/participant_content"}},
      {"program data in the output folder", "3", {}, "", nullptr, nullptr, true,
       {{"program", "out/program_data/"}}, {}},
      {"parent setting is normalised", "3", {}, "", " {root}/Shared Data\\\\Games ", nullptr, false,
       {{"parent", "{ROOT}/shared data/games"},
        {"public", "{ROOT}/shared data/games/public_users_data/"},
        {"package", "{ROOT}/shared data/games/public_users_data/dynamic_content/"},
        {"userdata", "{ROOT}/shared data/games/public_users_data/"}},
       {"Shared Data/Games/public_users_data/dynamic_content",
        "Shared Data/Games/public_users_data/participant_content"}},
      {"documents folder from user-dirs.dirs", "3", {}, "", nullptr,
       "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", false,
       {{"private", "{home}/Papers//Quorvane Vuzizura/"}}, {"{home}/Papers/Quorvane Vuzizura"}},
      {"test site", "3", {}, "pro02", "{root}/p2", nullptr, false,
       {{"private", "{home}/Documents//Quorvane Vuzizura pro02/"}, {"parent", "{ROOT}/p2"},
        {"dynamic", "{ROOT}/p2/public_users_data/dynamic_content/"}},
       {"{home}/Documents/Quorvane Vuzizura pro02", "p2/public_users_data/dynamic_content"}},
      {"private files stored locally", "3", {"client.store_private_user_files_locally=true"}, "",
       nullptr, nullptr, false, {{"private", "out/private_user_data/"}},
       {"out/private_user_data"}},
      {"public files stored locally", "3", {"client.store_public_user_files_locally=1"}, "",
       "{root}/elsewhere", nullptr, false,
       {{"parent", "{ROOT}/elsewhere"}, {"public", "out/public_users_data/"},
        {"package", "out/public_users_data/dynamic_content/"},
        {"participant", "out/public_users_data/participant_content/"},
        {"userdata", "out/public_users_data/"}},
       {"out/public_users_data/dynamic_content", "out/public_users_data/participant_content"}},
      {"record only", "1", {}, "", nullptr, nullptr, false,
       {{"package", "public_users_data/dynamic_content/"}, {"userdata", "public_users_data/"}},
       {}},
      {"create only", "2", {}, "", nullptr, nullptr, false,
       {{"package", ""}, {"userdata", ""}}, {"public_users_data/dynamic_content"}},
      {"neither", "0", {}, "", nullptr, nullptr, false,
       {{"program", "program_data/"}, {"package", ""}, {"userdata", ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    T::TempDir dir;
    const fs::path root = dir.Path() / "Install";
    const fs::path home = dir.Path() / "home";
    fs::create_directories(root);
    fs::create_directories(home);
    // Only where "out/program_data/" exists does the program folder become "out/program_data/"
    // instead of "program_data/".
    if (c.outProgramData) fs::create_directories(root / "out/program_data");
    // A non-empty site goes to site.txt, which adds it to the private folder's name, as in
    // "Quorvane Vuzizura pro02".
    if (*c.site) T::WriteFileBytes(root / "site.txt", c.site);
    if (c.parent) {
      // The folder is made in capitals, so the lower-cased setting must resolve to it; the check
      // that "shared data" was never made depends on this.
      fs::create_directories(root / "Shared Data/Games");
      // The placeholders are expanded before storing, so the registry holds an absolute path under
      // this case's root.
      StoreParentSetting(dir.Path() / "reg", c.site, Expand(c.parent, home.string(), root.string()));
    }
    if (c.userDirs) {
      fs::create_directories(home / ".config");
      T::WriteFileBytes(home / ".config/user-dirs.dirs", c.userDirs);
    }
    std::vector<std::string> args = {"app_folders", c.flags};
    args.insert(args.end(), c.options.begin(), c.options.end());
    T::ChildOptions options;
    options.workDir = root.string();
    // The child gets this case's home, XDG configuration and registry. XDG_DOCUMENTS_DIR is set
    // empty so the documents folder comes from HOME and user-dirs.dirs as the table expects.
    options.env = {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                   {"XDG_DOCUMENTS_DIR", ""},
                   {"KEL_REGISTRY_DIR", (dir.Path() / "reg").string()}};
    const T::ChildResult r = T::RunScenario(args, options);
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
    const auto folders = ParseFolders(r.out);
    for (const auto& [name, want] : c.expected) {
      SCOPED_TRACE(name);
      // A folder the table expects must appear exactly once in the helper's output.
      ASSERT_EQ(folders.count(name), 1u);
      EXPECT_EQ(folders.at(name), Expand(want, home.string(), root.string()));
    }
    for (const std::string& want : c.created) {
      fs::path path = Expand(want, home.string(), root.string());
      // Expected folders under the home folder are absolute after expansion; all others are taken
      // relative to the root.
      if (path.is_relative()) path = root / path;
      EXPECT_TRUE(fs::is_directory(path)) << path;
    }
    // No lower-cased twin of a folder that exists in capitals.
    EXPECT_FALSE(fs::exists(dir.Path() / "install"));
    EXPECT_FALSE(fs::exists(root / "shared data"));
  }
}

// xdg-user-dir is the reference for where the documents folder is.
TEST(AppFoldersSetupTest, PrivateFolderLiesInTheDocumentsFolderXdgNames) {
  // Without xdg-user-dir there is no reference to compare with.
  if (::access("/usr/bin/xdg-user-dir", X_OK) != 0) GTEST_SKIP() << "xdg-user-dir not installed";
  T::TempDir dir;
  const fs::path home = dir.Path() / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(home / "My Files");
  T::WriteFileBytes(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/My Files\"\n");
  T::ChildOptions options;
  options.workDir = dir.Str();
  options.env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()},
                 {"KEL_REGISTRY_DIR", (dir.Path() / "reg").string()}};
  // xdg-user-dir runs with the same environment as the helper, so both see the same
  // user-dirs.dirs.
  const T::ChildResult witness = T::RunProgram({"xdg-user-dir", "DOCUMENTS"}, options);
  std::string documents = witness.out;
  while (!documents.empty() && documents.back() == '\n') documents.pop_back();
  ASSERT_FALSE(documents.empty());
  const T::ChildResult r = T::RunScenario({"app_folders", "0"}, options);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
  // The private folder is the documents folder, then "//Quorvane Vuzizura/".
  EXPECT_EQ(ParseFolders(r.out)["private"], documents + "//Quorvane Vuzizura/");
}

// With no home folder at all (HOME unset, no password entry for the user)
// the documents folder is "": the private folder must not become a folder at
// the file-system root.
TEST(AppFoldersSetupTest, NoDocumentsFolderKeepsPrivateDataLocal) {
  // Only root can switch to a user id with no account, which leaves no home folder to find.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run the helper as a user without an account";
  const char* helper = std::getenv("KEL_TEST_HELPER");
  ASSERT_NE(helper, nullptr);
  T::TempDir dir;
  // The unprivileged user must be able to create folders in the temporary directory.
  fs::permissions(dir.Path(), fs::perms::all);
  // env removes HOME and both XDG variables and points the registry into the temporary directory.
  // setpriv then runs the helper as user and group 54321 with no extra groups.
  const std::vector<std::string> argv = {
      "env", "-u", "HOME", "-u", "XDG_CONFIG_HOME", "-u", "XDG_DOCUMENTS_DIR",
      "KEL_REGISTRY_DIR=" + (dir.Path() / "reg").string(),
      "setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", helper, "app_folders", "3"};
  T::ChildOptions options;
  options.workDir = dir.Str();
  const T::ChildResult r = T::RunProgram(argv, options);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
  // With no documents folder, the private folder falls back to "out/private_user_data/" under the
  // working directory.
  EXPECT_EQ(ParseFolders(r.out)["private"], "out/private_user_data/");
  EXPECT_TRUE(fs::is_directory(dir.Path() / "out/private_user_data"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "public_users_data/dynamic_content"));
}

// In-process cases: the installation root is a temporary current directory,
// the registry files are temporary, the site is production.
class AppFoldersTest : public ::testing::Test {
 protected:
  // The registry files live in the root. An empty site name is the production site, and a fresh
  // option store drops overrides from earlier tests.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(root_.Path());
    RegistryStore::SetFilesForTesting(root_.Str() + "/user.ini", root_.Str() + "/machine.ini");
    SetSiteNameForTesting("");
    ReplaceOptionStore(std::make_unique<OptionStore>());
  }
  // The package and user-data folders are global, so they are cleared here, or the next test would
  // start from this test's folders.
  void TearDown() override {
    fs::current_path(previous_);
    RegistryStore::SetFilesForTesting("", "");
    ReplaceOptionStore(std::make_unique<OptionStore>());
    AppFolders::SetPackageFolder("");
    SetUserDataFolder("");
  }

  T::TempDir root_;
  fs::path previous_;
};

// A private folder that cannot be made must not keep the content folders
// from being made.
TEST_F(AppFoldersTest, EachFolderIsCreatedOnItsOwn) {
  // Storing private files locally puts the private folder at "out/private_user_data"; a plain file
  // is then written there so the folder cannot be made.
  ApplyOptionOverrides({"client.store_private_user_files_locally=true"});
  fs::create_directories(root_.Path() / "out");
  T::WriteFileBytes(root_.Path() / "out/private_user_data", "a file in the way");
  AppFolders::Setup(AppFolders::kSetupRecord | AppFolders::kSetupCreate);
  // Setup leaves the file in place and does not replace it.
  EXPECT_TRUE(fs::is_regular_file(root_.Path() / "out/private_user_data"));
  EXPECT_TRUE(fs::is_directory(root_.Path() / "public_users_data/dynamic_content"));
  EXPECT_TRUE(fs::is_directory(root_.Path() / "public_users_data/participant_content"));
}

TEST_F(AppFoldersTest, ReloadFollowsAMovedParentFolder) {
  ApplyOptionOverrides({"client.store_private_user_files_locally=true"});
  // Record only: the folders are set but nothing is created.
  AppFolders::Setup(AppFolders::kSetupRecord);
  EXPECT_EQ(AppFolders::GetPackageFolder(), "public_users_data/dynamic_content/");
  EXPECT_EQ(GetUserDataFolder(), "public_users_data/");
  const std::string moved = root_.Str() + "/Moved";
  // Only the registry changes here; the parent folder Setup recorded stays empty.
  SetRegistryString(Kel::Settings::PublicUsersDataParentFolder, moved);
  // Nothing changes until the reload.
  EXPECT_EQ(AppFolders::GetPublicUsersDataParentFolder(), "");
  AppFolders::ReloadPublicUsersDataParentFolder();
  // The reload reads the setting and keeps its normalised form. The package folder, the user-data
  // folder and its crash copy all follow it.
  EXPECT_EQ(AppFolders::GetPublicUsersDataParentFolder(), NormalizePath(moved));
  EXPECT_EQ(AppFolders::GetPackageFolder(),
            NormalizePath(moved) + "/public_users_data/dynamic_content/");
  EXPECT_EQ(GetUserDataFolder(), NormalizePath(moved) + "/public_users_data/");
  EXPECT_STREQ(GetUserDataFolderForCrash(), GetUserDataFolder().c_str());
}

TEST(AppFoldersKeyTest, PakKeyPrefixIsTheFirstTwoComponents) {
  // The prefix runs to and including the second '/', and keys with fewer than two slashes give "".
  // An empty component still counts, so "a//b" gives "a//", and "/lead/x" gives "/lead/".
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.bin", "a/b/"},    {"a/b/c/d/e.bin", "a/b/"}, {"a/b/", "a/b/"},
      {"a/b", ""},              {"file.bin", ""},          {"", ""},
      {"/lead/x", "/lead/"},    {"a//b", "a//"},
  };
  for (const auto& [key, prefix] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(AppFolders::GetPakKeyPrefix(key), prefix);
  }
}

// find(1) with -iname is the reference: every package file directly in the
// content folder, whatever its letter case, and nothing else.
TEST_F(AppFoldersTest, ListPakFilesMatchesFind) {
  // The setting is lower-cased; the folder on disk keeps its capitals.
  const std::string parent = root_.Str() + "/Content Root";
  fs::create_directories(parent);
  SetRegistryString(Kel::Settings::PublicUsersDataParentFolder, parent);
  ApplyOptionOverrides({"client.store_private_user_files_locally=true"});
  AppFolders::Setup(AppFolders::kSetupRecord | AppFolders::kSetupCreate);
  // The folder on disk keeps the capitals of "Content Root", unlike the lower-cased setting.
  const fs::path content = root_.Path() / "Content Root/public_users_data/dynamic_content";
  ASSERT_TRUE(fs::is_directory(content));
  // Four of these match "*.pak" in any letter case: "a_b_01.pak", "A_B_02.PAK", "Paks_03.Pak" and
  // ".pak". "folder.pak" below is a directory and "deeper/c_d_01.pak" is one level down, so
  // neither counts.
  for (const char* name : {"a_b_01.pak", "A_B_02.PAK", "Paks_03.Pak", "x.pak.bak", "notes.txt",
                           "pak", ".pak"}) {
    T::WriteFileBytes(content / name, "x");
  }
  fs::create_directories(content / "folder.pak");
  fs::create_directories(content / "deeper");
  T::WriteFileBytes(content / "deeper/c_d_01.pak", "x");

  // The stale entry must be replaced: each listed path is checked to exist.
  std::vector<std::string> listed = {"stale entry"};
  AppFolders::ListPakFiles(listed);
  for (const std::string& path : listed) EXPECT_TRUE(FileExists(path)) << path;
  std::vector<std::string> names;
  for (const std::string& path : listed) {
    // Each listed path starts with the dynamic content folder.
    EXPECT_EQ(path.rfind(AppFolders::GetDynamicContentFolder(), 0), 0u) << path;
    names.push_back(GetFileName(path));
  }
  const T::ChildResult found = T::RunProgram(
      {"find", content.string(), "-mindepth", "1", "-maxdepth", "1", "-type", "f", "-iname", "*.pak",
       "-printf", "%f\\n"});
  ASSERT_TRUE(found.exited && found.exitCode == 0) << found.err;
  std::vector<std::string> expected;
  std::istringstream in(found.out);
  // Names from find are lower-cased before comparing. The listing returns the lower-cased form,
  // "A_B_02.PAK" as "a_b_02.pak", while its paths still pass the existence check.
  for (std::string line; std::getline(in, line);) expected.push_back(ToLower(line));
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The count pins the four names, so a wrong pattern in find cannot make both sides agree by
  // accident.
  EXPECT_EQ(names.size(), 4u);
}

}  // namespace
