// The option store: lookups with defaults, conversions, override strings and
// the readers whose defaults come from the environment and the registry.
#include "config/OptionStore.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "config/OptionKeys.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "platform/OptionOverridesFile.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

namespace {

// Before and after each test, the process-wide store is replaced with an empty one so that
// overrides do not carry from one test into another; the site name is cleared as well.
class OptionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReplaceOptionStore(std::make_unique<OptionStore>());
    SetSiteNameForTesting("");
  }
  void TearDown() override { ReplaceOptionStore(std::make_unique<OptionStore>()); }
};

TEST_F(OptionStoreTest, AbsentKeysLeaveTheDefault) {
  OptionStore store;
  bool flag = true;
  int32_t number = 17;
  std::string text = "default";
  // Get returns false for a key that is not present and leaves the caller's value as it was.
  EXPECT_FALSE(store.Get("system.dispatcher.catch_exception", kOptionTypeBool, &flag));
  EXPECT_FALSE(store.Get("host.index", kOptionTypeInt, &number));
  EXPECT_FALSE(store.Get("web.update.url", kOptionTypeString, &text));
  EXPECT_TRUE(flag);
  EXPECT_EQ(number, 17);
  EXPECT_EQ(text, "default");
}

// Stored texts against each asked type; a text that does not convert counts
// as absent and leaves the default.
TEST_F(OptionStoreTest, StoredTextsConvertOrCountAsAbsent) {
  struct Case {
    const char* stored;
    bool boolFound;
    bool boolValue;
    bool intFound;
    int32_t intValue;
  };
  // As a bool, only "1", "0", "true" and "false" convert. As an int, a sign and leading blanks are
  // accepted, but trailing characters, an empty text and anything above 2147483647 count as
  // absent.
  const Case cases[] = {
      {"1", true, true, true, 1},          {"0", true, false, true, 0},
      {"true", true, true, false, 0},      {"false", true, false, false, 0},
      {"yes", false, false, false, 0},     {"2", false, false, true, 2},
      {"-5", false, false, true, -5},      {" 12", false, false, true, 12},
      {"12abc", false, false, false, 0},   {"", false, false, false, 0},
      {"2147483647", false, false, true, 2147483647},
      {"2147483648", false, false, false, 0},
  };
  for (const auto& c : cases) {
    OptionStore store;
    const std::string stored = c.stored;
    // Every case starts from a fresh store holding the text under a string type.
    store.Set("a.b", kOptionTypeString, &stored);
    bool flag = false;
    int32_t number = 0;
    std::string text;
    EXPECT_EQ(store.Get("a.b", kOptionTypeBool, &flag), c.boolFound) << c.stored;
    if (c.boolFound) {
      EXPECT_EQ(flag, c.boolValue) << c.stored;
    }
    EXPECT_EQ(store.Get("a.b", kOptionTypeInt, &number), c.intFound) << c.stored;
    if (c.intFound) {
      EXPECT_EQ(number, c.intValue) << c.stored;
    }
    // Read as a string, any stored text is found exactly as written, including the empty one.
    EXPECT_TRUE(store.Get("a.b", kOptionTypeString, &text));
    EXPECT_EQ(text, c.stored);
  }
}

TEST_F(OptionStoreTest, SetReplacesAndWritesTypedTexts) {
  OptionStore store;
  const bool yes = true;
  const int32_t minusTwo = -2;
  // A bool is written as the text "true"; a later Set of an int on the same key replaces it with
  // "-2".
  store.Set("k", kOptionTypeBool, &yes);
  std::string text;
  ASSERT_TRUE(store.Get("k", kOptionTypeString, &text));
  EXPECT_EQ(text, "true");
  store.Set("k", kOptionTypeInt, &minusTwo);
  ASSERT_TRUE(store.Get("k", kOptionTypeString, &text));
  EXPECT_EQ(text, "-2");
  // Dotted keys are paths: a parent and a child are separate keys.
  const std::string url = "http://x";
  store.Set("web.update.url", kOptionTypeString, &url);
  std::string parent = "unchanged";
  // Setting "web.update.url" makes "web.update" exist as a node with an empty value, while a key
  // below the leaf is not found.
  EXPECT_TRUE(store.Get("web.update", kOptionTypeString, &parent));
  EXPECT_EQ(parent, "");
  EXPECT_FALSE(store.Get("web.update.url.more", kOptionTypeString, &parent));
}

TEST_F(OptionStoreTest, OverrideTreeHidesListedTreesWhichAreSearchedInOrder) {
  OptionStore store;
  auto first = std::make_unique<boost::property_tree::ptree>();
  first->put("a.x", "first");
  first->put("a.y", "first-y");
  auto second = std::make_unique<boost::property_tree::ptree>();
  second->put("a.x", "second");
  second->put("a.z", "second-z");
  // Trees are searched in the order they were added, so the first tree's "a.x" wins and "a.z" is
  // found only in the second.
  store.AddTree(std::move(first));
  store.AddTree(std::move(second));
  std::string text;
  ASSERT_TRUE(store.Get("a.x", kOptionTypeString, &text));
  EXPECT_EQ(text, "first");
  ASSERT_TRUE(store.Get("a.z", kOptionTypeString, &text));
  EXPECT_EQ(text, "second-z");
  const std::string over = "override";
  // A Set value hides both trees for its own key only; "a.y" still comes from the first tree.
  store.Set("a.x", kOptionTypeString, &over);
  ASSERT_TRUE(store.Get("a.x", kOptionTypeString, &text));
  EXPECT_EQ(text, "override");
  ASSERT_TRUE(store.Get("a.y", kOptionTypeString, &text));
  EXPECT_EQ(text, "first-y");
}

TEST_F(OptionStoreTest, OverrideStringsSplitAtTheFirstEquals) {
  // Each string splits at its first '=', so the URL keeps its later '='. A bare key stores "1",
  // which reads as true and as 1, and "empty=" stores an empty text.
  ApplyOptionOverrides({"web.update.url=http://127.0.0.1:8080/a=b", "trailgate.maintenanceMode",
                        "host.index=3", "a = b", "empty="});
  std::string text;
  // GetOptionString writes into its first argument, and writes the default when the key is absent.
  GetOptionString(text, "web.update.url", "default");
  EXPECT_EQ(text, "http://127.0.0.1:8080/a=b");
  EXPECT_TRUE(GetOptionBool("trailgate.maintenanceMode", false));
  EXPECT_EQ(GetOptionInt("trailgate.maintenanceMode", 0), 1);
  GetOptionString(text, "trailgate.maintenanceMode", "");
  EXPECT_EQ(text, "1");
  EXPECT_EQ(GetOptionInt("host.index", 0), 3);
  GetOptionString(text, "a ", "");
  EXPECT_EQ(text, " b");  // no trimming: the key is "a "
  GetOptionString(text, "a", "untouched");
  EXPECT_EQ(text, "untouched");
  GetOptionString(text, "empty", "default");
  EXPECT_EQ(text, "");
}

// A hand-edited overrides file may hold keys the tree cannot store; they are
// skipped and the lines around them still count.
TEST_F(OptionStoreTest, KeysWithAnEmptyPartAreIgnored) {
  // The empty line and every key with an empty dotted part ("=x", ".a", "a.", "web..url", "te
  // st/..", "..") are skipped, and the lines on either side of them are still applied.
  ApplyOptionOverrides({"host.index=4", "=x", "", ".a=1", "a.=1", "web..url=2", "te st/..", "..",
                        "web.update.url=http://127.0.0.1:1/u"});
  EXPECT_EQ(GetOptionInt("host.index", 0), 4);
  EXPECT_EQ(GetUpdateUrl(), "http://127.0.0.1:1/u");
  std::string text;
  GetOptionString(text, "a", "untouched");
  EXPECT_EQ(text, "untouched");
  // "web..url" is not shortened to "web.url".
  GetOptionString(text, "web.url", "untouched");
  EXPECT_EQ(text, "untouched");
}

// The overrides file of the installation points the program at local servers.
TEST_F(OptionStoreTest, OverridesFileFeedsTheStore) {
  Kel::Test::TempDir dir;
  // The file holds a comment line, a line ended by CRLF, a line with blanks around it and a bare
  // flag.
  Kel::Test::WriteFileBytes(dir.Path() / "launcher.cfg",
                            "# local test servers\n"
                            "web.update.url=http://127.0.0.1:8000/update\r\n"
                            "  crash.report_url = http://127.0.0.1:8001/c  \n"
                            "trailgate.maintenanceMode\n");
  std::vector<std::string> list;
  ASSERT_TRUE(Kel::Sys::ReadOptionOverridesFile(dir.Str() + "/launcher.cfg", list));
  ApplyOptionOverrides(list);
  // The exact match shows that the carriage return is not part of the value.
  EXPECT_EQ(GetUpdateUrl(), "http://127.0.0.1:8000/update");
  // With no list address set, the list address follows the update address.
  EXPECT_EQ(GetUpdateListUrl(), "http://127.0.0.1:8000/update");
  // Blanks inside the line stay: the key is "crash.report_url ".
  EXPECT_EQ(GetCrashReportUrl(), std::string("http://") + kCrashReportHost + "/crashreport.xml");
  // The bare line reads as true.
  EXPECT_TRUE(GetOptionBool(kOptionMaintenanceMode, false));
}

TEST_F(OptionStoreTest, ReplacingTheProcessStoreForgetsOverrides) {
  ApplyOptionOverrides({"host.index=5"});
  EXPECT_EQ(GetOptionInt("host.index", 0), 5);
  // The fresh store has no overrides, so the key falls back to the caller's default.
  ReplaceOptionStore(std::make_unique<OptionStore>());
  EXPECT_EQ(GetOptionInt("host.index", 0), 0);
}

// The built-in defaults of each key, and each override winning over them.
TEST_F(OptionStoreTest, KeysReadTheirBuiltInDefaultsUnlessOverridden) {
  Kel::Test::TempDir dir;
  // The settings are redirected to temporary files, so the download password's default comes from
  // the value written next.
  Kel::Sys::RegistryStore::SetFilesForTesting(dir.Str() + "/u.ini", dir.Str() + "/m.ini");
  SetRegistryString(Kel::Settings::DownloadPassword, "from-registry");

  EXPECT_EQ(GetUpdateUrl(), std::string("http://") + kUpdateHost);
  EXPECT_EQ(GetUpdateListUrl(), GetUpdateUrl());
  EXPECT_EQ(GetDownloadUrl(), std::string("http://") + kDownloadHost);
  EXPECT_EQ(GetDownloadPassword(), "from-registry");
  EXPECT_EQ(GetCrashReportUrl(), std::string("http://") + kCrashReportHost + "/crashreport.xml");
  EXPECT_EQ(GetOptionInt(kOptionHostIndex, 0), 0);
  EXPECT_TRUE(GetOptionBool(kOptionCatchDispatcherExceptions, true));
  EXPECT_EQ(GetOptionInt(kOptionLowSpecWarningThreshold, 1), 1);
  EXPECT_FALSE(GetOptionBool(kOptionStorePublicUserFilesLocally, false));

  ApplyOptionOverrides({"web.update.url=http://127.0.0.1:1/u"});
  EXPECT_EQ(GetUpdateUrl(), "http://127.0.0.1:1/u");
  EXPECT_EQ(GetUpdateListUrl(), "http://127.0.0.1:1/u");  // follows the update address
  // The second batch adds to the first. Here "download.password=" sets an empty override that
  // beats the settings value, and a list address that is set no longer follows the update address.
  ApplyOptionOverrides({"web.update.list=http://127.0.0.1:1/list.xml",
                        "web.download.url=http://127.0.0.1:2", "download.password=",
                        "crash.report_url=http://127.0.0.1:3/c", "host.index=2",
                        "system.dispatcher.catch_exception=false",
                        "system.low_spec_warning_threshold=4",
                        "client.store_public_user_files_locally"});
  EXPECT_EQ(GetUpdateListUrl(), "http://127.0.0.1:1/list.xml");
  EXPECT_EQ(GetDownloadUrl(), "http://127.0.0.1:2");
  EXPECT_EQ(GetDownloadPassword(), "");
  EXPECT_EQ(GetCrashReportUrl(), "http://127.0.0.1:3/c");
  EXPECT_EQ(GetOptionInt(kOptionHostIndex, 0), 2);
  EXPECT_FALSE(GetOptionBool(kOptionCatchDispatcherExceptions, true));
  EXPECT_EQ(GetOptionInt(kOptionLowSpecWarningThreshold, 1), 4);
  EXPECT_TRUE(GetOptionBool(kOptionStorePublicUserFilesLocally, false));
  // Empty paths bring back the default settings files.
  Kel::Sys::RegistryStore::SetFilesForTesting("", "");
}

}  // namespace
