// The background download's package choice: the saved list against the
// planet list, the old per-folder priorities, the round trip through the
// registry files (read back by configparser), failed writes, and a saving
// process killed between or inside its two writes.
#include "update/PlanetSelection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/Exception.h"
#include "update/PackagePathTable.h"
#include "update/PlanetList.h"
#include "tests/support/TestSupport.h"
#include "tests/update/PlanetListTestData.h"

namespace {

using namespace Kel::ContentDownload;
using Kel::Test::RunPython;
using Kel::Test::TempDir;

using Ids = std::vector<uint16_t>;

const std::string kPackagesSection = "DynamicContent\\Packages";

// "<name>=<type>:<data>" for each value of the "DynamicContent" key of a store
// file, as configparser reads it; "-" when the key is not there.
const char* kPythonDynamicContent = R"PY(
import configparser, sys
cp = configparser.ConfigParser(delimiters=('=',), comment_prefixes=(';',),
                               interpolation=None, strict=True, default_section='\x00')
cp.optionxform = str
cp.read(sys.argv[1], encoding='ascii')
key = 'SOFTWARE\\Tallisk\\Quorvane Vuzizura\\DynamicContent'
if not cp.has_section(key):
    print('-')
else:
    for n, v in cp.items(key):
        print('%s=%s' % (n, v))
)PY";

class PlanetSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSiteNameForTesting("");
    // Known packages: 7, 12, a hidden 9, and two of the path table's.
    const std::string json = "[[3, \"home\", \"Home\", [[7, \"core\", \"Core\"], [9, \"*dev\", \"Dev\"]]],"
                             " [4, \"far\", \"Far\", [[12, \"ring\", \"Ring\"], [" +
                             std::to_string(TableId(0)) + ", \"a\", \"A\"], [" +
                             std::to_string(TableId(1)) + ", \"b\", \"B\"]]]]";
    Kel::Test::WritePlanetList(dir_.Str() + "/planet_list.xbc", json);
    LoadPlanetList(dir_.Str() + "/planet_list.xbc");
  }

  static uint16_t TableId(size_t row) { return PackagePathTable[row].packageId; }
  static std::string TablePath(size_t row) { return std::string(PackagePathTable[row].path); }

  std::string UserValues() const {
    return RunPython(kPythonDynamicContent, {registry_.Str() + "/user.ini"});
  }

  TempDir dir_;
  TempDir registry_;
  Kel::Test::ScopedEnv env_{"KEL_REGISTRY_DIR", registry_.Str()};
};

TEST_F(PlanetSelectionTest, SavedListKeepsKnownIdsInItsOrder) {
  const struct {
    const char* text;
    Ids expected;
  } cases[] = {
      {"12, 7,x,12", {12, 7, 12}},  // repeats stay, text that is no number is skipped
      {"7,999,12", {7, 12}},        // unknown package
      {"9", {9}},                   // hidden packages are known
      {"3", {}},                    // a planet id is not a package id
      {"0,-7,+7,65543,7.0", {}},    // zero, signed, too large or not an integer
      {" ,,12,", {12}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SetRegistryString(Kel::Settings::BGDownloadList, c.text);
    EXPECT_EQ(SelectPlanets(), c.expected) << '"' << c.text << '"';
  }
}

// The old priorities are read only when "DynamicContent" does not exist, and
// a subkey makes it exist: so they never give a choice, however they are set.
TEST_F(PlanetSelectionTest, OldPrioritiesNeverOverrideTheSavedKey) {
  EXPECT_TRUE(SelectPlanets().empty());  // nothing stored at all
  const uint32_t high = 5;
  SetRegistryDword(kPackagesSection, TablePath(0), &high, kScopeUser);
  EXPECT_TRUE(RegistryKeyExists(Kel::Settings::BGDownloadList));
  EXPECT_TRUE(SelectPlanets().empty());
  SetRegistryBool(Kel::Settings::BGDownloadInitialized, true);  // key with no list
  EXPECT_TRUE(SelectPlanets().empty());
}

TEST_F(PlanetSelectionTest, PrioritiesOrderHighestFirstTiesInStoredOrder) {
  const Ids known = GetPackageIds(true);
  using P = std::vector<std::pair<std::string, uint32_t>>;
  const struct {
    const char* what;
    P priorities;
    Ids expected;
  } cases[] = {
      {"by value", {{TablePath(0), 2}, {TablePath(1), 9}}, {TableId(1), TableId(0)}},
      {"ties keep order", {{TablePath(1), 4}, {TablePath(0), 4}}, {TableId(1), TableId(0)}},
      {"ties keep order 2", {{TablePath(0), 4}, {TablePath(1), 4}}, {TableId(0), TableId(1)}},
      {"zero and negative", {{TablePath(0), 0}, {TablePath(1), 0xFFFFFFFFu}}, {}},
      {"signed extremes", {{TablePath(0), 0x80000000u}, {TablePath(1), 0x7FFFFFFFu}}, {TableId(1)}},
      {"one is enough", {{TablePath(0), 1}}, {TableId(0)}},
      {"trailing slash", {{TablePath(0) + "/", 3}}, {}},
      {"other case", {{"Territories" + TablePath(0).substr(11), 3}}, {}},
      {"not in the planet list", {{TablePath(2), 3}, {TablePath(0), 1}}, {TableId(0)}},
      {"repeated folder", {{TablePath(0), 3}, {TablePath(0), 3}}, {TableId(0), TableId(0)}},
  };
  for (const auto& c : cases) EXPECT_EQ(OrderByPriority(c.priorities, known), c.expected) << c.what;
}

TEST_F(PlanetSelectionTest, SavedChoiceRoundTripsThroughTheUserStore) {
  EXPECT_FALSE(IsSelectionInitialized());
  SavePlanetSelection({12, 7});
  EXPECT_EQ(UserValues(), "BGDownloadList=sz:12,7\nBGDownloadInitialized=dword:1\n");
  EXPECT_EQ(SelectPlanets(), (Ids{12, 7}));
  EXPECT_TRUE(IsSelectionInitialized());

  SavePlanetSelection({});
  EXPECT_EQ(UserValues(), "BGDownloadList=sz:\nBGDownloadInitialized=dword:1\n");
  EXPECT_TRUE(SelectPlanets().empty());

  // Ids the current list does not know are saved as given; the next choice
  // drops them.
  SavePlanetSelection({65535, 7, 7});
  EXPECT_EQ(UserValues(), "BGDownloadList=sz:65535,7,7\nBGDownloadInitialized=dword:1\n");
  EXPECT_EQ(SelectPlanets(), (Ids{7, 7}));
  // Nothing went to the machine scope.
  EXPECT_EQ(RunPython(kPythonDynamicContent, {registry_.Str() + "/machine.ini"}), "-\n");
}

TEST_F(PlanetSelectionTest, AFailedWriteThrowsAndSetsNoFlag) {
  Kel::Test::WriteFileBytes(registry_.Path() / "file", "x");
  Kel::Test::ScopedEnv broken("KEL_REGISTRY_DIR", registry_.Str() + "/file");
  EXPECT_THROW(SavePlanetSelection({12}), Kel::Exception);
  EXPECT_FALSE(IsSelectionInitialized());
}

// A saving process killed at any point of its writes leaves the old choice,
// or the new list with the old flag, or both new; the list goes first, so
// never the new flag with the old list. The store stays readable throughout.
TEST_F(PlanetSelectionTest, KilledSaveLeavesOldOrNewListNeverAHalf) {
  Kel::Test::ChildOptions options;
  options.env["KEL_REGISTRY_DIR"] = registry_.Str();
  options.workDir = dir_.Str();
  const std::string oldState = "BGDownloadList=sz:7\n";
  const std::string listSaved = "BGDownloadList=sz:12,7\n";
  const std::string bothSaved = listSaved + "BGDownloadInitialized=dword:1\n";

  std::set<std::string> seen;
  bool finished = false;
  for (int stopAt = 1; stopAt <= 10 && !finished; ++stopAt) {
    SCOPED_TRACE(stopAt);
    std::filesystem::remove(registry_.Path() / "user.ini");
    SetRegistryString(Kel::Settings::BGDownloadList, "7");
    const Kel::Test::ChildResult r = Kel::Test::RunScenario(
        {"planet_selection_save", std::to_string(stopAt), "12", "7"}, options);
    finished = r.exited && r.exitCode == 0;
    ASSERT_TRUE(finished || r.signaled) << r.err;
    const std::string state = UserValues();
    seen.insert(state);
    if (state == oldState) {
      EXPECT_EQ(SelectPlanets(), (Ids{7}));
      EXPECT_FALSE(IsSelectionInitialized());
    } else if (state == listSaved) {
      EXPECT_EQ(SelectPlanets(), (Ids{12, 7}));
      EXPECT_FALSE(IsSelectionInitialized());
    } else {
      EXPECT_EQ(state, bothSaved);
      EXPECT_EQ(SelectPlanets(), (Ids{12, 7}));
      EXPECT_TRUE(IsSelectionInitialized());
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(seen, (std::set<std::string>{oldState, listSaved, bothSaved}));
}

}  // namespace
