// The folder page: lock reasons, the judging of a folder text, the picker
// and the move's checks, on a real temporary folder tree.
#include "app/FolderOptionsDlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "core/TextUtils.h"
#include "tests/app/FakePageViews.h"
#include "tests/support/FakeUiHost.h"
#include "tests/support/TestSupport.h"

namespace Kel {
namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;
namespace Ids = FolderOptionsIds;
using Ui::kIdCancel;
using Ui::kIdRetry;

// 2^30 bytes, so 8 * kGiB is 8589934592 and 5 * kGiB is 5368709120; free and required space below
// are counted in these units.
constexpr uint64_t kGiB = 1ull << 30;

// Each test gets a fresh temporary root holding Games/Quorvane and a services table whose lambdas
// read the fixture's fields when called, so a test changes what the page sees by assigning free_,
// required_, workerType_ or updating_ before it calls Show or a page handler.
class FolderOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stored folder is created on disk so that lookups of the real folder find it; tests build
    // other targets beside it under root_.
    parent_ = root_.Str() + "/Games/Quorvane";
    fs::create_directories(parent_);
    services_ = FolderOptionsDlg::DefaultServices();
    // The stored folder carries a trailing separator, while the shown text is expected without
    // one.
    services_.contentFolder = [this] { return parent_ + "/"; };
    // Every volume the page asks about is recorded, so a test can check which volume's free space
    // was read; the answer is always free_.
    services_.freeSpace = [this](const std::string& volume) {
      volumes_.push_back(volume);
      return free_;
    };
    // Fixed used space of 3 MiB, that is 3 << 20 = 3145728 bytes.
    services_.usedSpace = [] { return uint64_t{3} << 20; };
    services_.requiredSpace = [this] { return required_; };
    services_.currentWorkerType = [this] { return workerType_; };
    services_.isUpdating = [this] { return updating_; };
    // Neither worker is started: a move only records its target in moves_, and a verification only
    // counts up verifications_.
    services_.postMoveWorker = [this](const std::string& target) { moves_.push_back(target); };
    services_.postValidateWorker = [this] { ++verifications_; };
  }

  // A page shown with the stored folder.
  std::unique_ptr<FolderOptionsDlg> Show() {
    auto page = std::make_unique<FolderOptionsDlg>(services_);
    // The view is attached before the init and activate calls, so the texts and states they write
    // land in view_, where the tests read them.
    page->SetView(&view_);
    page->OnInitPage();
    page->OnSetActive();
    return page;
  }

  T::TempDir root_;
  std::string parent_;
  FolderOptionsDlg::Services services_;
  T::FakePageView view_;
  // Message boxes raised by the page go to this host; tests queue answers and read the recorded
  // boxes through ui_.host().
  T::ScopedUiHost ui_;
  uint64_t free_ = 8 * kGiB;
  uint64_t required_ = kGiB;
  uint32_t workerType_ = 0;
  bool updating_ = false;
  std::vector<std::string> volumes_;
  std::vector<std::string> moves_;
  int verifications_ = 0;
};

// Worker types 0, 1 and 7 leave the page unlocked (reason 0), 2 locks it for a move, 3 and 4 for a
// download, and 5 and 6 for a verification; the four controls are enabled only when the reason is
// 0.
TEST_F(FolderOptionsTest, RunningWorkersLockThePageWithTheirReason) {
  struct Case {
    uint32_t worker;
    uint32_t reason;
    const char* description;
  };
  const Case cases[] = {
      {0, 0, "The Quorvane Vuzizura software client will download planet data"},
      {1, 0, "The Quorvane Vuzizura software client will download planet data"},
      {2, 2, "Folder options are disabled while planet data is being moved."},
      {3, 1, "Folder options are disabled while planet data is being downloaded."},
      {4, 1, "Folder options are disabled while planet data is being downloaded."},
      {5, 3, "Folder options are disabled while planet data is being verified."},
      {6, 3, "Folder options are disabled while planet data is being verified."},
      {7, 0, "The Quorvane Vuzizura software client will download planet data"},
  };
  auto page = Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worker);
    workerType_ = c.worker;
    // One shown page is reused for every case; OnWorkerChanged makes it read currentWorkerType
    // again, which returns the workerType_ just set.
    page->OnWorkerChanged();
    EXPECT_EQ(page->GetLockReason(), c.reason);
    // rfind with position 0 returning 0 is a prefix test: the description must begin with the
    // expected text.
    EXPECT_EQ(view_.texts[Ids::kDescription].rfind(c.description, 0), 0u);
    for (int id : {Ids::kFolder, Ids::kBrowse, Ids::kVerify, Ids::kSpaceAvailable}) {
      EXPECT_EQ(view_.IsEnabled(id), c.reason == 0) << id;
    }
  }
}

TEST_F(FolderOptionsTest, ShowsTheStoredFolderAndItsSpace) {
  auto page = Show();
  EXPECT_EQ(view_.texts[Ids::kFolder], parent_);  // native form: no trailing separator
  EXPECT_EQ(view_.texts[Ids::kSpaceUsed], FormatByteSize(uint64_t{3} << 20));
  EXPECT_EQ(view_.texts[Ids::kSpaceRecommended], FormatByteSize(kGiB));
  EXPECT_EQ(view_.texts[Ids::kSpaceAvailable], FormatByteSize(8 * kGiB));
  EXPECT_EQ(view_.texts[Ids::kAvailableLabel], "Space left (on disk):");
  EXPECT_FALSE(view_.IsShown(Ids::kInvalidPathWarning));
  // A relative stored folder is the installation root's.
  services_.contentFolder = [] { return std::string(); };
  // The second page writes into the same view_, replacing the first page's folder text.
  auto relative = Show();
  EXPECT_EQ(view_.texts[Ids::kFolder], GetWorkingDirectory(false, false));
}

// Absolute folders under the temporary root are accepted, whether they exist or not; a bare root
// in any spelling, a relative path, an empty text and a drive-letter path are refused. A refused
// text shows the warning, sets the available space to "0" and hides the low-space warning.
TEST_F(FolderOptionsTest, FolderTextsAreJudgedForVolumeAbsolutenessAndRoot) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {root_.Str() + "/new/place", true},  // need not exist yet
      {root_.Str(), true},
      {"/", false},
      {"//", false},
      {"\\", false},
      {"relative/folder", false},
      {"", false},
      {"c:/games", false},
  };
  auto page = Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new, never-shown page is used for each case, so no earlier accepted text, and not the
    // stored folder either, can make it accept.
    FolderOptionsDlg fresh(services_);
    fresh.SetView(&view_);
    fresh.OnTextChanged(Ids::kFolder, c.text);
    EXPECT_EQ(fresh.IsFolderAccepted(), c.valid);
    EXPECT_EQ(view_.IsShown(Ids::kInvalidPathWarning), !c.valid);
    EXPECT_EQ(view_.texts[Ids::kSpaceAvailable], c.valid ? FormatByteSize(8 * kGiB) : "0");
    if (!c.valid) {
      EXPECT_FALSE(view_.IsShown(Ids::kLowSpaceWarning));
    }
  }
  // Once seen, a valid text keeps the page accepting.
  page->OnTextChanged(Ids::kFolder, "relative");
  EXPECT_TRUE(page->IsFolderAccepted());
}

// The warning appears only when free space is strictly below the required space: 4 GiB against 5
// GiB warns, while 5 against 5 and 6 against 5 do not.
TEST_F(FolderOptionsTest, LowSpaceWarningOnlyBelowTheRequiredSpace) {
  const struct {
    uint64_t free, required;
    bool warn;
  } cases[] = {{4 * kGiB, 5 * kGiB, true}, {5 * kGiB, 5 * kGiB, false}, {6 * kGiB, 5 * kGiB, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    free_ = c.free;
    required_ = c.required;
    // A page is shown for each case because free and required space are read while it is shown.
    auto page = Show();
    EXPECT_EQ(view_.IsShown(Ids::kLowSpaceWarning), c.warn);
  }
  // The space asked for is that of the folder's volume.
  EXPECT_EQ(volumes_.back(), GetVolumePath(parent_));
}

TEST_F(FolderOptionsTest, MovesToAnAcceptableFolderLowerCased) {
  // The folder itself is made to be tried, although its name looks like a
  // file's; new folders take the normalised (lower-case) names. Tried, it
  // goes again: the move makes it.
  bool triedAsFolder = false;
  // The check records whether the lower-case folder exists as a directory at the moment write
  // access is asked for.
  services_.hasWriteAccess = [&](const std::string&) {
    triedAsFolder = fs::is_directory(root_.Path() / "other" / "planets.v2");
    return true;
  };
  auto page = Show();
  const std::string target = root_.Str() + "/Other/Planets.v2";
  page->OnTextChanged(Ids::kFolder, target + "/");
  page->Apply();
  ASSERT_EQ(moves_.size(), 1u);
  EXPECT_EQ(moves_[0], NormalizePath(target));
  EXPECT_TRUE(triedAsFolder);
  // After Apply nothing under root_/other remains, so the folder made for the check is gone again;
  // the move is only recorded here and creates nothing.
  EXPECT_FALSE(fs::exists(root_.Path() / "other"));
  // A successful move raises no message box.
  EXPECT_TRUE(ui_.host().Boxes().empty());
}

TEST_F(FolderOptionsTest, NothingMovesWithoutAReason) {
  struct Case {
    const char* label;
    std::string text;
    bool updating;
  };
  // A move needs a real change of folder and no running client update: the same folder written
  // with different case and a trailing separator counts as the same.
  const Case cases[] = {
      {"same folder", parent_, false},
      {"same folder other case", root_.Str() + "/GAMES/quorvane/", false},
      {"client update running", root_.Str() + "/else", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    updating_ = c.updating;
    auto page = Show();
    page->OnTextChanged(Ids::kFolder, c.text);
    page->Apply();
    EXPECT_TRUE(moves_.empty());
  }
  // Never a valid text: nothing either.
  updating_ = false;
  // This page is never shown and both the stored folder and the text are relative, so it never
  // sees a valid text and Apply posts nothing.
  services_.contentFolder = [] { return std::string("relative"); };
  FolderOptionsDlg page(services_);
  page.SetView(&view_);
  page.OnTextChanged(Ids::kFolder, "other");
  page.Apply();
  EXPECT_TRUE(moves_.empty());
}

TEST_F(FolderOptionsTest, ATargetInsideTheCurrentFolderIsRefusedUntilCancelled) {
  auto page = Show();
  page->OnTextChanged(Ids::kFolder, parent_ + "/Inside");
  // Each answer is used by the next box in turn: two Retries check the target again and fail
  // again, and the Cancel ends Apply without a move, which makes three boxes.
  ui_.host().AnswerBoxes({kIdRetry, kIdRetry, kIdCancel});
  page->Apply();
  EXPECT_TRUE(moves_.empty());
  const auto boxes = ui_.host().Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text,
            "The content library folder could not be created. Make sure that the path is valid "
            "and that you have write access to the folder.");
  EXPECT_EQ(boxes[0].flags, 0x35u);
}

TEST_F(FolderOptionsTest, RetryChecksAgain) {
  auto page = Show();
  bool writable = false;
  services_.hasWriteAccess = [&](const std::string&) { return writable; };
  // A new page is built after hasWriteAccess has been replaced, so the page under test is
  // constructed from services that include it.
  page = Show();
  page->OnTextChanged(Ids::kFolder, root_.Str() + "/target");
  // Write access is granted while the first box is up, so the check that Retry triggers passes:
  // one box and one move.
  ui_.host().onBox = [&](const T::RecordedBox&) { writable = true; };
  ui_.host().AnswerBoxes({kIdRetry});
  page->Apply();
  EXPECT_EQ(ui_.host().Boxes().size(), 1u);
  ASSERT_EQ(moves_.size(), 1u);
}

TEST_F(FolderOptionsTest, AnEmptyStoredFolderIsTheWorkingFolderNotEverything) {
  services_.contentFolder = [] { return std::string(); };
  auto page = Show();
  page->OnTextChanged(Ids::kFolder, root_.Str() + "/elsewhere");
  page->Apply();
  EXPECT_EQ(moves_.size(), 1u);
  EXPECT_TRUE(ui_.host().Boxes().empty());
}

TEST_F(FolderOptionsTest, WorkersThatCannotStartSayWhy) {
  // A throwing move worker gives a box with the fixed text, a newline and the exception's message;
  // a null verification worker gives a box that starts with a fixed text.
  services_.postMoveWorker = [](const std::string&) { throw Kel::Exception("busy"); };
  services_.postValidateWorker = nullptr;
  auto page = Show();
  page->OnTextChanged(Ids::kFolder, root_.Str() + "/x");
  page->Apply();
  page->OnCommand(Ids::kVerify);
  const auto boxes = ui_.host().Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "The planet data could not be moved.\nbusy");
  EXPECT_EQ(boxes[0].flags, 0x10u);
  EXPECT_EQ(boxes[1].text.rfind("Failed to start data verification.", 0), 0u);

  // The working verification worker is used only by the page built afterwards; one Verify command
  // posts one verification.
  services_.postValidateWorker = [this] { ++verifications_; };
  auto working = Show();
  working->OnCommand(Ids::kVerify);
  EXPECT_EQ(verifications_, 1);
}

TEST_F(FolderOptionsTest, BrowseStartsAtTheFolderAsOnDiskAndTakesTheChoice) {
  auto page = Show();
  const std::string chosen = root_.Str() + "/Picked";
  fs::create_directories(chosen);
  view_.picks = {chosen};
  // The text is set to the exact stored folder, and the picker opens there; the existing comment
  // says how the initial folder is derived.
  page->OnTextChanged(Ids::kFolder, parent_);
  page->OnCommand(Ids::kBrowse);
  ASSERT_EQ(view_.pickerCalls.size(), 1u);
  EXPECT_EQ(view_.pickerCalls[0].title, "Select Content Folder");
  // Normalised (lower case), then found on disk again.
  EXPECT_EQ(view_.pickerCalls[0].initial, parent_);
  // The chosen folder is taken with a trailing separator, both in the page's text and in the view.
  EXPECT_EQ(page->GetFolderText(), chosen + "/");
  EXPECT_EQ(view_.texts[Ids::kFolder], chosen + "/");
  // Cancelled: the text stays.
  page->OnCommand(Ids::kBrowse);
  EXPECT_EQ(page->GetFolderText(), chosen + "/");
}

}  // namespace
}  // namespace Kel
