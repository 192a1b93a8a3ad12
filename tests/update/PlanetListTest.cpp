// The planet list: files written by an independent Python encoder, read as a
// Python reader made from the same description reads them (valid, long-form
// counts, every prefix of a file, hostile counts and lengths); unreadable
// files keep the list; the queries on it, and the packages that the
// machine-wide setting demands.
#include "update/PlanetList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/TextUtils.h"
#include "tests/support/TestSupport.h"
#include "tests/update/PlanetListTestData.h"

namespace {

using namespace Kel::ContentDownload;
using Kel::Test::ReadFileBytes;
using Kel::Test::RunPython;
using Kel::Test::Split;
using Kel::Test::TempDir;
using Kel::Test::ToHex;
using Kel::Test::WriteFileBytes;
using Kel::Test::WritePlanetList;

// The list in the Python reader's form.
std::string Describe(const std::vector<PlanetInfo>& planets) {
  std::string text;
  for (const PlanetInfo& p : planets) {
    text += "P " + ToString(uint32_t{p.id}) + " [" + ToHex(p.name) + "] [" + ToHex(p.displayName) + "]\n";
    for (const PackageInfo& k : p.packages) {
      text += " K " + ToString(uint32_t{k.id}) + " [" + ToHex(k.name) + "] [" + ToHex(k.displayName) +
              "]\n";
    }
  }
  return text;
}

void Load(const TempDir& dir, const std::string& json) {
  const std::string path = dir.Str() + "/planet_list.xbc";
  WritePlanetList(path, json);
  LoadPlanetList(path);
}

TEST(PlanetListTest, ReadsEveryFixtureAsThePythonReaderDoes) {
  TempDir dir;
  const std::vector<std::string> cases =
      Split(RunPython(Kel::Test::kPlanetListPython, {"cases", dir.Str()}), '\n');
  ASSERT_FALSE(cases.empty());
  // A non-empty list loaded before each file shows that the file replaces it,
  // also when it holds no planet or nothing at all.
  const std::string stale = dir.Str() + "/stale.xbc";
  WritePlanetList(stale, R"([[99, "stale", "Stale", [[99, "s", "S"]]]])");
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    LoadPlanetList(stale);
    ASSERT_EQ(GetPlanetList().size(), 1u);
    LoadPlanetList(dir.Str() + "/" + name + ".xbc");
    EXPECT_EQ(Describe(GetPlanetList()), ReadFileBytes(dir.Path() / (name + ".expect")));
  }
}

TEST(PlanetListTest, AFileThatCannotBeReadKeepsTheList) {
  TempDir dir;
  Load(dir, R"([[3, "home", "Home", [[7, "core", "Core"]]]])");
  const std::string before = Describe(GetPlanetList());
  ASSERT_NE(before, "");
  for (const std::string& path : {dir.Str() + "/missing.xbc", dir.Str(), std::string()}) {
    SCOPED_TRACE(path);
    LoadPlanetList(path);
    EXPECT_EQ(Describe(GetPlanetList()), before);
  }
}

// A list that is not a regular file or is past the limit (another valid list
// padded with zeros, which read as nothing) keeps the list, is never waited
// on nor read, and is named on the error output with its cause; a missing
// one is not told.
TEST(PlanetListTest, AListThatIsNoSmallRegularFileKeepsTheListAndIsTold) {
  TempDir dir;
  Load(dir, R"([[3, "home", "Home", [[7, "core", "Core"]]]])");
  const std::string before = Describe(GetPlanetList());
  const std::string path = dir.Str() + "/bad.xbc";
  WritePlanetList(path, R"([[4, "far", "Far", [[12, "ring", "Ring"]]]])");
  const std::string other = ReadFileBytes(path);
  struct Case {
    const char* name;
    const char* python;  // makes the file at P
    const char* told;
  };
  const Case cases[] = {
      {"past the limit", "f = open(P, 'wb'); f.write(V); f.truncate((16 << 20) + 1); f.close()",
       "it is larger than 16777216 bytes; the planet list stays as it was"},
      {"fifo", "os.mkfifo(P)", "it is not a regular file; the planet list stays as it was"},
      {"folder", "os.mkdir(P)", "it is not a regular file; the planet list stays as it was"},
      {"missing", "pass", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    RunPython(std::string("import os, sys\nP = sys.argv[1]\nV = bytes.fromhex(sys.argv[2])\n") + c.python + "\n",
              {path, ToHex(other)});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Kel::Test::ReturnsAtOnce(path, [&] { LoadPlanetList(path); }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Describe(GetPlanetList()), before);
    if (*c.told == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find("cannot read \"" + path + "\": " + c.told), std::string::npos) << err;
    }
  }
  std::filesystem::remove_all(path);
  // Within the limit the other list loads.
  WriteFileBytes(path, other);
  LoadPlanetList(path);
  EXPECT_EQ(GetPackageIds(true), std::vector<uint16_t>{12});
}

class PlanetQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Planet 3 twice and package 7 in two planets: the first in list order
    // answers every lookup.
    Load(dir_, R"([
      [3, "home", "Home", [[7, "core", "Core"], [8, "*debug", "Debug"], [9, "", "Unnamed"]]],
      [4, "far", "Far", [[12, "ring", "Ring"], [7, "again", "Again"]]],
      [3, "twin", "Twin", [[20, "twin", "Twin Pack"]]],
      [5, "bare", "Bare", []]
    ])");
  }
  TempDir dir_;
};

TEST_F(PlanetQueriesTest, PackageIdsInListOrderHiddenOnlyOnRequest) {
  EXPECT_EQ(GetPackageIds(true), (std::vector<uint16_t>{7, 8, 9, 12, 7, 20}));
  EXPECT_EQ(GetPackageIds(false), (std::vector<uint16_t>{7, 12, 7, 20}));
}

TEST_F(PlanetQueriesTest, DisplayNameOfTheFirstPlanetHoldingThePackage) {
  const struct {
    uint16_t id;
    const char* expected;
  } cases[] = {{7, "Home - Core"}, {8, "Home - Debug"}, {12, "Far - Ring"}, {20, "Twin - Twin Pack"},
               {3, ""},  // a planet id, not a package id
               {0, ""},          {65535, ""}};
  for (const auto& c : cases) EXPECT_EQ(GetPackageDisplayName(c.id), c.expected) << c.id;
}

TEST(PackageIdTextTest, OnlyPlainDecimalNumbersOfSixteenBits) {
  const struct {
    const char* text;
    uint16_t expected;
  } cases[] = {{"7", 7},   {" 12 ", 12}, {"007", 7},   {"65535", 65535}, {"65536", 0}, {"70000", 0},
               {"-1", 0},  {"+5", 0},    {"", 0},      {"x", 0},         {"7x", 0},    {"1 2", 0},
               {"0x10", 0}, {"99999999999999999999", 0}, {"0", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParsePackageId(c.text), c.expected) << '"' << c.text << '"';
}

class RequiredPackagesTest : public PlanetQueriesTest {
 protected:
  void SetUp() override {
    PlanetQueriesTest::SetUp();
    SetSiteNameForTesting("");
  }
  TempDir registry_;
  Kel::Test::ScopedEnv env_{"KEL_REGISTRY_DIR", registry_.Str()};
};

TEST_F(RequiredPackagesTest, NothingWhenTheMachineKeyIsMissing) {
  // The user scope holding the same value does not count.
  SetRegistryString("", "ReqPlanetList", "3:7", kScopeUser);
  EXPECT_TRUE(GetRequiredPackages().empty());
}

TEST_F(RequiredPackagesTest, PairsOfPlanetAndPackageInThePlanetList) {
  const struct {
    const char* text;
    std::vector<uint16_t> expected;
  } cases[] = {
      {"3:7,3:7,4:7", {7}},           // 4:7 is in planet 4 too, adjacent repeats merge
      {"3:7,4:12,3:7", {7, 12, 7}},   // repeats that are not adjacent stay
      {" 3 : 7 , 4:12 ", {7, 12}},    // blanks around numbers
      {"4:7,3:7", {7}},               // the same package through two planets
      {"3:20", {}},                   // the second planet 3 is never looked at
      {"5:7", {}},                    // planet without that package
      {"6:7", {}},                    // planet not listed
      {"3:7:1,3,:7,3:", {}},          // not exactly two parts, or an empty one
      {"0:7,3:0,x:7,3:y", {}},        // zero or not a number
      {"65539:7,-3:7,+3:7", {}},      // out of range or signed
      {"3:8,3:9", {8, 9}},            // hidden packages are still packages
      {"", {}},
  };
  for (const auto& c : cases) {
    SetRegistryString(Kel::Settings::ReqPlanetList, c.text);
    EXPECT_EQ(GetRequiredPackages(), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(RequiredPackagesTest, EmptyTextWhenOnlyTheKeyExists) {
  SetRegistryString(Kel::Settings::ClientID, "client");  // same key, other value
  EXPECT_TRUE(GetRequiredPackages().empty());
}

}  // namespace
