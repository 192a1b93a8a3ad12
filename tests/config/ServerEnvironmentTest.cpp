// The server environment from "site.txt", and the hosts, addresses, start-page
// argument, folders and registry key it selects.
#include "config/ServerEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "config/OptionStore.h"
#include "config/RegistrySetting.h"
#include "tests/support/TestSupport.h"

namespace {

// Each test runs inside a fresh temporary folder, because site.txt is read from the current
// folder. Each test also gets a new option store. TearDown restores the folder and clears the site
// name.
class ServerEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    ReplaceOptionStore(std::make_unique<OptionStore>());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    SetSiteNameForTesting("");
  }

  Kel::Test::TempDir dir_;
  std::filesystem::path previous_;
};

// A valid site name composes "update.<site>" and "login.<site>" under the test domain, a folder
// suffix, an argument and a registry key. "pro01" keeps the default hosts, folder and argument,
// and changes only the key. A missing or invalid name falls back to every default. A trailing
// newline is not trimmed and invalidates the name. Reading stops at a NUL, so "pro02\0junk" counts
// as "pro02".
TEST_F(ServerEnvironmentTest, SiteFileSelectsTheEndpoints) {
  const std::string test = std::string(".") + kTestEnvironmentDomain;
  struct Case {
    const char* label;
    std::string fileContent;  // "<none>": no file
    const char* site;
    std::string updateHost;
    std::string loginHost;
    const char* argument;
    const char* folder;
    const char* keyPath;
  };
  // The registry key expected whenever the site name is empty.
  const std::string product = "SOFTWARE\\Tallisk\\Quorvane Vuzizura";
  const Case cases[] = {
      {"no file", "<none>", "", kUpdateHost, kLoginHost, "", "cache/", product.c_str()},
      {"empty file", "", "", kUpdateHost, kLoginHost, "", "cache/", product.c_str()},
      {"test site", "pro02", "pro02", "update.pro02" + test, "login.pro02" + test,
       "&alternatesrv=pro02", "cache pro02/", "SOFTWARE\\Tallisk\\pro02"},
      {"letters digits dash", "Test-Env-7", "Test-Env-7", "update.Test-Env-7" + test,
       "login.Test-Env-7" + test, "&alternatesrv=Test-Env-7", "cache Test-Env-7/",
       "SOFTWARE\\Tallisk\\Test-Env-7"},
      {"production by name", "pro01", "pro01", kUpdateHost, kLoginHost, "", "cache/",
       "SOFTWARE\\Tallisk\\pro01"},
      {"localhost", "localhost", "localhost", "localhost", "localhost", "&alternatesrv=localhost",
       "cache localhost/", "SOFTWARE\\Tallisk\\localhost"},
      {"line break", "pro02\n", "", kUpdateHost, kLoginHost, "", "cache/", product.c_str()},
      {"CR LF", "pro02\r\n", "", kUpdateHost, kLoginHost, "", "cache/", product.c_str()},
      {"space", "pro 02", "", kUpdateHost, kLoginHost, "", "cache/", product.c_str()},
      {"dot", "pro.02", "", kUpdateHost, kLoginHost, "", "cache/", product.c_str()},
      {"slash", "../x", "", kUpdateHost, kLoginHost, "", "cache/", product.c_str()},
      {"non-ASCII", "pr\xC3\xB6", "", kUpdateHost, kLoginHost, "", "cache/", product.c_str()},
      {"high byte", "pro\x80", "", kUpdateHost, kLoginHost, "", "cache/", product.c_str()},
      {"ends at NUL", std::string("pro02\0junk", 10), "pro02", "update.pro02" + test,
       "login.pro02" + test, "&alternatesrv=pro02", "cache pro02/", "SOFTWARE\\Tallisk\\pro02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes the previous row's file, and LoadSiteName reads it again for every row.
    std::filesystem::remove("site.txt");
    if (c.fileContent != "<none>") Kel::Test::WriteFileBytes("site.txt", c.fileContent);
    LoadSiteName();
    EXPECT_EQ(GetSiteName(), c.site);
    EXPECT_EQ(MakeSiteHost("update", kUpdateHost), c.updateHost);
    EXPECT_EQ(GetUpdateUrl(), "http://" + c.updateHost);
    // The download host follows the update host. The default stays the default, "localhost" stays
    // "localhost", and otherwise it is "download.<site>" under the test domain, for example
    // "download.pro02" + test.
    const std::string downloadHost =
        c.updateHost == kUpdateHost ? std::string(kDownloadHost)
        : c.updateHost == "localhost" ? std::string("localhost")
                                      : "download." + std::string(c.site) + test;
    EXPECT_EQ(GetDownloadUrl(), "http://" + downloadHost);
    EXPECT_EQ(GetLoginHost(), c.loginHost);
    EXPECT_EQ(GetAlternateServerArgument('&'), c.argument);
    EXPECT_EQ(MakeSiteFolder("cache/"), c.folder);
    EXPECT_EQ(MakeRegistryKeyPath(""), c.keyPath);
  }
}

TEST_F(ServerEnvironmentTest, OptionsOverrideTheComposedAddresses) {
  SetSiteNameForTesting("pro02");
  // The options replace both URLs. The login host is still composed from the site name.
  ApplyOptionOverrides({"web.update.url=http://127.0.0.1:9/u", "web.download.url=http://127.0.0.1:9/d"});
  EXPECT_EQ(GetUpdateUrl(), "http://127.0.0.1:9/u");
  EXPECT_EQ(GetDownloadUrl(), "http://127.0.0.1:9/d");
  EXPECT_EQ(GetLoginHost(), std::string("login.pro02.") + kTestEnvironmentDomain);
}

TEST_F(ServerEnvironmentTest, SiteFoldersAndArguments) {
  SetSiteNameForTesting("dev-3");
  struct Case {
    const char* folder;
    const char* expected;
  };
  // Removes one trailing separator, either a slash or a backslash, then appends " <site>/". So
  // "x//" becomes "x/ dev-3/", and "" becomes " dev-3/".
  for (const Case& c : {Case{"cache/", "cache dev-3/"}, Case{"cache", "cache dev-3/"},
                        Case{"a\\b\\", "a\\b dev-3/"}, Case{"x//", "x/ dev-3/"},
                        Case{"", " dev-3/"}}) {
    EXPECT_EQ(MakeSiteFolder(c.folder), c.expected) << c.folder;
  }
  // The argument starts with the separator that is passed in.
  EXPECT_EQ(GetAlternateServerArgument('?'), "?alternatesrv=dev-3");
  SetSiteNameForTesting("pro01");
  // For "pro01" the folder is unchanged and the argument is empty.
  EXPECT_EQ(MakeSiteFolder("cache/"), "cache/");
  EXPECT_EQ(GetAlternateServerArgument('&'), "");
}

TEST_F(ServerEnvironmentTest, SiteNameRules) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The empty name, ASCII letters, digits and "-" are valid, even "-" alone. Any other byte is
  // invalid, including "_", a space, a newline, a high byte, a NUL, ".", "/" and "\".
  const Case cases[] = {{"", true},          {"pro01", true},    {"A-z-0-9", true},
                        {"-", true},         {"a_b", false},     {"a b", false},
                        {"a\n", false},      {"\xE9", false},    {std::string("a\0", 2), false},
                        {"a.b", false},      {"a/b", false},     {"a\\b", false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidSiteName(c.text), c.valid) << c.text;
}

TEST_F(ServerEnvironmentTest, ReadingTheNameBeforeLoadingIsAFatalStop) {
  // Runs in a child process. Reading the site name before loading it stops the child with SIGTRAP
  // after it prints "CrashInfo=\r\n".
  auto r = Kel::Test::RunScenario({"site_name_unloaded"});
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.signal, SIGTRAP);
  EXPECT_EQ(r.out, "CrashInfo=\r\n");
}

// A fresh process loads "qa-1" from site.txt in its working folder and prints it in brackets.
TEST_F(ServerEnvironmentTest, LoadedOnceInAFreshProcess) {
  Kel::Test::WriteFileBytes("site.txt", "qa-1");
  Kel::Test::ChildOptions options;
  options.workDir = dir_.Str();
  auto r = Kel::Test::RunScenario({"site_name"}, options);
  EXPECT_EQ(r.out, "[qa-1]\n");
}

}  // namespace
