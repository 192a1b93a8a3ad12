// The planet-data page: priorities from the saved choice, the list order,
// check boxes and buttons, status answers (late, stale, inconsistent) and the
// saved choice, read back from the registry file by Python's configparser.
#include "app/DynamicContentDlg.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/ServerEnvironment.h"
#include "core/Exception.h"
#include "core/TextUtils.h"
#include "tests/app/FakePageViews.h"
#include "tests/support/FakeUiHost.h"
#include "tests/support/TestSupport.h"

namespace Kel {
namespace {

namespace T = Kel::Test;
namespace Ids = DynamicContentIds;

// Reads the registry file as INI with only '=' as a delimiter, ';' comments, no interpolation and
// names kept in their case, and prints the DynamicContent key's values in file order, or nothing
// if that key is absent.
const char* kPythonDynamicContent = R"PY(
import configparser, sys
cp = configparser.ConfigParser(delimiters=('=',), comment_prefixes=(';',),
                               interpolation=None, strict=True, default_section='\x00')
cp.optionxform = str
cp.read(sys.argv[1], encoding='ascii')
key = 'SOFTWARE\\Tallisk\\Quorvane Vuzizura\\DynamicContent'
if cp.has_section(key):
    for n, v in cp.items(key):
        print('%s=%s' % (n, v))
)PY";

// A status query held back by the test; calling `answer` later plays the service answering from
// its own thread.
struct StatusRequest {
  uint16_t id;
  DynamicContentDlg::StatusCallback answer;
};

// Each service reads or records a fixture field, so a test can change the lists before Show and
// inspect what the page saved, queried or started.
class DynamicContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSiteNameForTesting("");
    services_.selectPlanets = [this] { return selected_; };
    services_.packageIds = [this] { return all_; };
    services_.requiredPackages = [this] { return required_; };
    services_.displayName = [this](uint16_t id) { return names_.at(id); };
    services_.queryPackageStatus = [this](uint16_t id, DynamicContentDlg::StatusCallback cb) {
      requests_.push_back({id, std::move(cb)});
    };
    services_.savePlanetSelection = [this](const std::vector<uint16_t>& ids) { saved_.push_back(ids); };
    services_.postDownloadWorker = [this] { ++downloads_; };
    services_.currentWorkerType = [this] { return workerType_; };
  }

  // Runs init and then activation, in the order the sheet does; each fill replaces view_'s rows,
  // and assigning the result to `page` destroys the previous page.
  std::unique_ptr<DynamicContentDlg> Show() {
    auto page = std::make_unique<DynamicContentDlg>(services_);
    page->SetView(&view_);
    page->OnInitPage();
    page->OnSetActive();
    return page;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& row : view_.rows) out.push_back(row.columns.at(0));
    return out;
  }
  std::vector<int32_t> Priorities(const DynamicContentDlg& page) const {
    std::vector<int32_t> out;
    for (const auto& e : page.GetEntries()) out.push_back(e.priority);
    return out;
  }
  // An unknown name fails the test but returns row 0, so that the test can go on.
  size_t RowOf(const std::string& name) const {
    for (size_t i = 0; i < view_.rows.size(); ++i) {
      if (view_.rows[i].columns.at(0) == name) return i;
    }
    ADD_FAILURE() << name;
    return 0;
  }

  // "Zeta" < "alpha" < "Éclair" byte by byte.
  std::map<uint16_t, std::string> names_ = {
      {10, "alpha - b"}, {11, "Zeta - a"},    {12, "mid - c"},
      {13, "\xC3\x89" "clair - d"},          {14, "beta - e"}, {15, "Home - core"}};
  std::vector<uint16_t> all_ = {10, 11, 12, 13, 14, 15};
  // The required package is never offered in the list.
  std::vector<uint16_t> required_ = {15};
  // The saved choice, highest priority first.
  std::vector<uint16_t> selected_ = {12, 10, 14};
  uint32_t workerType_ = 0;
  DynamicContentDlg::Services services_;
  T::FakePageView view_;
  T::ScopedUiHost ui_;
  std::vector<StatusRequest> requests_;
  std::vector<std::vector<uint16_t>> saved_;
  int downloads_ = 0;
};

TEST_F(DynamicContentTest, SavedChoiceGivesPrioritiesAndTheListOrder) {
  auto page = Show();
  // Required packages are not offered; the first chosen gets the highest.
  EXPECT_EQ(Names(), (std::vector<std::string>{"mid - c", "alpha - b", "beta - e", "Zeta - a",
                                               "\xC3\x89" "clair - d"}));
  // Five rows offered (six minus the required one); the chosen ones count down from the row count,
  // 12→4, 10→3, 14→2, and every unchosen row gets 0. Rows sort by priority and, at equal priority,
  // by name bytes, so "Zeta" comes before "Éclair".
  EXPECT_EQ(Priorities(*page), (std::vector<int32_t>{4, 3, 2, 0, 0}));
  std::vector<bool> checked;
  for (const auto& row : view_.rows) checked.push_back(row.checked);
  EXPECT_EQ(checked, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_FALSE(view_.IsEnabled(Ids::kPrioritize));
  EXPECT_FALSE(view_.IsEnabled(Ids::kDeprioritize));
  // Without a running move, the description is the normal help text.
  EXPECT_EQ(view_.texts[Ids::kDescription].rfind("Use this dialog to control", 0), 0u);

  // A repeated id counts at its first place.
  selected_ = {11, 12, 11};
  page = Show();
  // For {11, 12, 11}: 11→4, 12→3, and the second 11 is ignored.
  EXPECT_EQ(Priorities(*page), (std::vector<int32_t>{4, 3, 0, 0, 0}));
  EXPECT_EQ(Names().at(0), "Zeta - a");
}

TEST_F(DynamicContentTest, CheckingMovesToTheTopUncheckingToTheUnchosen) {
  auto page = Show();
  const int fills = view_.fills;
  // The list reporting a state it already shows changes nothing.
  page->OnListCheck(Ids::kList, RowOf("mid - c"), true);
  EXPECT_EQ(view_.fills, fills);

  // A newly checked row gets one more than the highest priority (4 + 1 = 5), goes to the top and
  // is marked, so only Deprioritize is on.
  page->OnListCheck(Ids::kList, RowOf("Zeta - a"), true);
  EXPECT_EQ(Names().at(0), "Zeta - a");
  EXPECT_EQ(page->GetEntries().at(0).priority, 5);
  EXPECT_EQ(view_.selectedRow, 0);
  EXPECT_FALSE(view_.IsEnabled(Ids::kPrioritize));
  EXPECT_TRUE(view_.IsEnabled(Ids::kDeprioritize));

  page->OnListCheck(Ids::kList, RowOf("mid - c"), false);
  // An unchecked row drops to 0 and takes its name place among the unchosen ("mid" before the 0xC3
  // byte); the mark follows it to row 3, where neither button applies.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Zeta - a", "alpha - b", "beta - e", "mid - c",
                                               "\xC3\x89" "clair - d"}));
  EXPECT_EQ(view_.selectedRow, 3);
  EXPECT_FALSE(view_.IsEnabled(Ids::kPrioritize));
  EXPECT_FALSE(view_.IsEnabled(Ids::kDeprioritize));
}

TEST_F(DynamicContentTest, ButtonsFollowTheMarkedRow) {
  auto page = Show();  // priorities 4, 3, 2, 0, 0
  const struct {
    size_t row;
    bool up, down;
  } cases[] = {{0, false, true}, {1, true, true}, {2, true, false}, {3, false, false}, {4, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    page->OnListSelect(Ids::kList, c.row);
    EXPECT_EQ(view_.IsEnabled(Ids::kPrioritize), c.up);
    EXPECT_EQ(view_.IsEnabled(Ids::kDeprioritize), c.down);
  }
}

TEST_F(DynamicContentTest, PrioritizeAndDeprioritizeSwapWithTheNeighbour) {
  auto page = Show();
  page->OnListSelect(Ids::kList, RowOf("beta - e"));
  // A move swaps priorities with the neighbour, so the values {4, 3, 2} stay, only on other rows,
  // and the mark follows the moved row.
  page->OnCommand(Ids::kPrioritize);
  EXPECT_EQ(Names().at(1), "beta - e");
  EXPECT_EQ(view_.selectedRow, 1);
  page->OnCommand(Ids::kPrioritize);
  EXPECT_EQ(Names().at(0), "beta - e");
  EXPECT_EQ(Priorities(*page), (std::vector<int32_t>{4, 3, 2, 0, 0}));
  // At the top it goes no further.
  page->OnCommand(Ids::kPrioritize);
  EXPECT_EQ(Names().at(0), "beta - e");
  page->OnCommand(Ids::kDeprioritize);
  page->OnCommand(Ids::kDeprioritize);
  EXPECT_EQ(Names().at(2), "beta - e");
  // The last chosen row does not sink among the unchosen.
  page->OnCommand(Ids::kDeprioritize);
  EXPECT_EQ(Names().at(2), "beta - e");
}

// The percent is (total − missing) × 100 / total, truncated: 3 with 1 missing gives 66. A zero
// total or more missing than the total gives 0%, and UINT64_MAX with 1 missing gives 99% rather
// than a wrapped product.
TEST(DynamicContentStatusTextTest, PercentOfWhatIsAlreadyHere) {
  constexpr uint64_t kMB = 1000000;
  const struct {
    bool valid;
    uint64_t total, missing;
    const char* text;
  } cases[] = {
      {true, 200 * kMB, 50 * kMB, "75%"}, {true, 3, 1, "66%"},   {true, 0, 0, "0%"},
      {true, 10, 0, "100%"},              {true, 10, 10, "0%"},  {true, 10, 25, "0%"},
      {true, UINT64_MAX, 1, "99%"},       {false, 10, 5, "Invalid package"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DynamicContentDlg::StatusText(c.valid, c.total, c.missing), c.text)
        << c.total << " " << c.missing;
  }
}

TEST_F(DynamicContentTest, StatusIsAskedRowByRowAndShownOnTheUiThread) {
  auto page = Show();
  ASSERT_EQ(requests_.size(), 1u);  // one at a time
  EXPECT_EQ(requests_[0].id, 12);
  // Each answer only posts work to the UI host; the cell and the next request wait for
  // DrainPosted.
  requests_[0].answer(true, 200000000, 50000000);
  // Nothing changes on the answering thread.
  EXPECT_EQ(view_.rows[0].columns.at(1), "");
  EXPECT_EQ(requests_.size(), 1u);
  ui_.host().DrainPosted();
  EXPECT_EQ(view_.rows[0].columns.at(1), "75%");
  EXPECT_EQ(view_.rows[0].columns.at(2), FormatByteSize(50000000));
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].id, 10);
  requests_[1].answer(true, 10, 20);  // more missing than there is
  ui_.host().DrainPosted();
  EXPECT_EQ(view_.rows[1].columns.at(1), "0%");
  // The missing size shown is capped at the total: 20 missing of 10 shows FormatByteSize(10).
  EXPECT_EQ(view_.rows[1].columns.at(2), FormatByteSize(10));
  // Every row asked once, in list order.
  while (requests_.size() < 5) {
    const size_t n = requests_.size();
    requests_.back().answer(true, 1, 0);
    ui_.host().DrainPosted();
    ASSERT_GT(requests_.size(), n);
  }
  // An invalid answer for the last row ends the chain without another request.
  requests_.back().answer(false, 0, 0);
  ui_.host().DrainPosted();
  EXPECT_EQ(view_.rows[4].columns.at(1), "Invalid package");
  EXPECT_EQ(requests_.size(), 5u);
  std::vector<uint16_t> asked;
  for (const auto& r : requests_) asked.push_back(r.id);
  EXPECT_EQ(asked, (std::vector<uint16_t>{12, 10, 14, 11, 13}));
  EXPECT_EQ(view_.rows[3].columns.at(1), "100%");
}

TEST_F(DynamicContentTest, AnswersForAClosedPageOrAnOlderListAreDropped) {
  auto page = Show();
  ASSERT_EQ(requests_.size(), 1u);
  // The page is activated again: a new fill, a new request chain.
  page->OnSetActive();
  ASSERT_EQ(requests_.size(), 2u);
  requests_[0].answer(true, 100, 0);  // for the old fill
  ui_.host().DrainPosted();
  EXPECT_EQ(view_.rows[0].columns.at(1), "");
  EXPECT_EQ(requests_.size(), 2u);
  requests_[1].answer(true, 100, 0);
  ui_.host().DrainPosted();
  EXPECT_EQ(view_.rows[0].columns.at(1), "100%");

  const size_t asked = requests_.size();
  page->Close(false);
  EXPECT_FALSE(page->IsCurrentPage());
  // After Close, an answer posts nothing at all.
  requests_.back().answer(true, 100, 50);
  EXPECT_EQ(ui_.host().QueuedCount(), 0u);
  ui_.host().DrainPosted();
  EXPECT_EQ(requests_.size(), asked);
  // An answer already queued when the page goes is dropped with it.
  auto second = Show();
  requests_.back().answer(true, 100, 50);
  EXPECT_EQ(ui_.host().QueuedCount(), 1u);
  second.reset();
  // Destroying the page discards its queued answer, so draining runs nothing.
  EXPECT_EQ(ui_.host().DrainPosted(), 0u);
}

TEST_F(DynamicContentTest, CloseSavesTheChosenPackagesInListOrder) {
  T::TempDir registry;
  T::ScopedEnv env("KEL_REGISTRY_DIR", registry.Str());
  // The real saver writes user.ini under KEL_REGISTRY_DIR.
  services_.savePlanetSelection = DynamicContentDlg::DefaultServices().savePlanetSelection;
  auto page = Show();
  page->OnListCheck(Ids::kList, RowOf("Zeta - a"), true);
  page->OnListCheck(Ids::kList, RowOf("alpha - b"), false);
  EXPECT_TRUE(page->Close(true));
  EXPECT_FALSE(page->IsCurrentPage());
  // After checking Zeta and unchecking alpha, the chosen ids in list order are Zeta 11, mid 12,
  // beta 14; the saver also writes the initialized flag, and one download worker is posted.
  EXPECT_EQ(T::RunPython(kPythonDynamicContent, {registry.Str() + "/user.ini"}),
            "BGDownloadList=sz:11,12,14\nBGDownloadInitialized=dword:1\n");
  EXPECT_EQ(downloads_, 1);
}

TEST_F(DynamicContentTest, CloseSavesNothingWithoutApplyDuringAMoveOrWithoutAList) {
  auto page = Show();
  // Closing without apply saves nothing.
  EXPECT_TRUE(page->Close(false));
  page = Show();
  workerType_ = 2;
  // Closing while worker type 2 runs saves nothing.
  EXPECT_TRUE(page->Close(true));
  // Shown while a move ran, closed after it ended: the list never showed
  // the saved choice, so saving it would lose that choice.
  page = Show();
  EXPECT_EQ(view_.texts[Ids::kDescription],
            "Management of planet downloads is disabled while planet data is being moved.");
  EXPECT_FALSE(view_.IsEnabled(Ids::kList));
  workerType_ = 0;
  EXPECT_TRUE(page->Close(true));
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(downloads_, 0);
}

TEST_F(DynamicContentTest, AFailedSaveSaysSoAndStartsNoDownload) {
  services_.savePlanetSelection = [](const std::vector<uint16_t>&) { throw Kel::Exception(""); };
  auto page = Show();
  // A throwing saver still lets the page close, but it shows one message box with flags 0x10 and
  // posts no download.
  EXPECT_TRUE(page->Close(true));
  EXPECT_EQ(downloads_, 0);
  const auto boxes = ui_.host().Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The planet selection could not be saved.");
  EXPECT_EQ(boxes[0].flags, 0x10u);
}

}  // namespace
}  // namespace Kel
