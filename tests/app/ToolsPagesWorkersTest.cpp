// The folder and planet-data pages with the program's own services: their
// buttons and OK submit the real workers to the worker controller (whose
// workers then run against faked services), a refused submission shows the
// page's error box, and the recommended space is the content folder's figure.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/DynamicContentDlg.h"
#include "app/FolderOptionsDlg.h"
#include "core/TextUtils.h"
#include "tests/app/FakePageViews.h"
#include "tests/support/FakeUiHost.h"
#include "tests/support/TestSupport.h"
#include "tests/update/ScopedContentFolders.h"
#include "tests/update/tsan/FakeWorker.h"
#include "tests/update/tsan/FakeWorkerServices.h"
#include "update/BackgroundStatus.h"
#include "update/ContentFolder.h"
#include "update/DownloadDynamicContentWorker.h"
#include "update/MoveContentWorker.h"
#include "update/UpdateWorker.h"
#include "update/ValidatePaksWorker.h"
#include "update/WorkerController.h"

namespace Kel {
namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;

// 1073741824 bytes.
constexpr uint64_t kGiB = 1ull << 30;

// Each test starts from a reset worker controller whose callbacks log every start and finish, keep
// the started workers and signal ended_ when one finishes.
class ToolsPagesWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkerController::ResetForTesting();
    // The callbacks may run on a worker thread, so started_ is guarded by mutex_ and read through
    // Started().
    WorkerController::SetStartedCallback([this](std::shared_ptr<ICLWorker> w) {
      log_.Add("started " + w->GetName());
      std::lock_guard<std::mutex> guard(mutex_);
      started_.push_back(w);
    });
    WorkerController::SetFinishedCallback([this](std::shared_ptr<ICLWorker> w) {
      log_.Add("finished " + w->GetName());
      ended_.Set();
    });
    // Cleared so the folder sizes are computed from the current files and size override.
    ContentFolder::ResetCacheForTesting();
  }
  void TearDown() override {
    WorkerController::ResetForTesting();
    ContentFolder::SetTotalArchiveSizeForTesting(nullptr);
    ContentFolder::ResetCacheForTesting();
    BackgroundStatus::ResetForTesting();
  }

  // Returns a copy taken under the lock, so the caller never shares the vector with the callback.
  std::vector<std::shared_ptr<ICLWorker>> Started() {
    std::lock_guard<std::mutex> guard(mutex_);
    return started_;
  }

  // A folder page with the real services, except that no client update runs.
  std::unique_ptr<FolderOptionsDlg> ShowFolderPage() {
    FolderOptionsDlg::Services services = FolderOptionsDlg::DefaultServices();
    services.isUpdating = [] { return false; };
    auto page = std::make_unique<FolderOptionsDlg>(services);
    page->SetView(&view_);
    page->OnInitPage();
    page->OnSetActive();
    return page;
  }

  T::ScopedContentFolders folders_;
  T::FakeWorkerServices workers_;
  T::ScopedUiHost ui_;
  T::FakePageView view_;
  T::Log log_;
  Event ended_{true};
  std::mutex mutex_;
  std::vector<std::shared_ptr<ICLWorker>> started_;
};

TEST_F(ToolsPagesWorkersTest, OkOnTheFolderPageRunsTheMoveWorkerForTheNewFolder) {
  auto page = ShowFolderPage();
  const fs::path target = folders_.Root() / "elsewhere" / "planets";
  page->OnTextChanged(FolderOptionsIds::kFolder, target.string());
  // Apply posts the move worker; it is already current when Apply returns.
  page->Apply();

  std::shared_ptr<ICLWorker> current = WorkerController::GetCurrentWorker();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->GetType(), MoveContentWorker::kType);
  auto move = std::dynamic_pointer_cast<MoveContentWorker>(current);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->GetTargetFolder(), NormalizePath(target.string()));
  // Made only to be tried: the move makes it, and a failed one leaves none.
  EXPECT_FALSE(fs::exists(folders_.Root() / "elsewhere"));
  EXPECT_EQ(workers_.log.Take(), (T::Lines{"start move " + NormalizePath(target.string())}));
  EXPECT_TRUE(ui_.host().Boxes().empty());
  // While it runs, the page locks with the move's reason.
  page->OnWorkerChanged();
  EXPECT_EQ(page->GetLockReason(), FolderOptionsDlg::kLockedMove);
}

TEST_F(ToolsPagesWorkersTest, VerifyRunsTheValidationWhichQueuesAnUpdate) {
  auto page = ShowFolderPage();
  page->OnCommand(FolderOptionsIds::kVerify);
  // The validation runs on its own; wait until the finished callback fires.
  ASSERT_TRUE(ended_.TimedWait(T::kBound));
  const std::vector<std::shared_ptr<ICLWorker>> started = Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]->GetType(), ValidatePaksWorker::kType);
  EXPECT_EQ(log_.Take(), (T::Lines{"started Verifying local data", "finished Verifying local data"}));
  EXPECT_TRUE(ui_.host().Boxes().empty());
  // The validation's own follow-up waits as the pending worker.
  EXPECT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(WorkerController::GetCurrentWorkerType(), UpdateWorker::kType);
}

// A running worker of the same rank that will not stop: the submission is
// refused and the page says so instead of letting the refusal escape.
TEST_F(ToolsPagesWorkersTest, RefusedSubmissionsShowTheirBoxAndStartNothing) {
  // A running worker that refuses to abort: for verify it has the validation's own priority, for
  // move priority 0.
  struct Case {
    const char* name;
    int32_t runningPriority;
    const char* boxStart;
  };
  const Case cases[] = {
      {"verify", ValidatePaksWorker().GetPriority(), "Failed to start data verification."},
      {"move", 0, "The planet data could not be moved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerController::ResetForTesting();
    auto running = std::make_shared<T::FakeWorker>(log_, "Stubborn", c.runningPriority);
    // The controller cannot stop it, so the new submission is refused.
    running->agreesToAbort = false;
    WorkerController::Post(running);
    auto page = ShowFolderPage();
    // ui_ lives across the loop, so boxes from earlier cases are still counted.
    const size_t boxesBefore = ui_.host().Boxes().size();
    if (std::string(c.name) == "verify") {
      page->OnCommand(FolderOptionsIds::kVerify);
    } else {
      page->OnTextChanged(FolderOptionsIds::kFolder, (folders_.Root() / "other").string());
      page->Apply();
    }
    const std::vector<T::RecordedBox> boxes = ui_.host().Boxes();
    ASSERT_EQ(boxes.size(), boxesBefore + 1);
    // rfind at position 0 returns 0 only when the box text starts with boxStart.
    EXPECT_EQ(boxes.back().text.rfind(c.boxStart, 0), 0u) << boxes.back().text;
    EXPECT_EQ(boxes.back().flags, 0x10u);
    // The refusal leaves the stubborn worker current.
    EXPECT_EQ(WorkerController::GetCurrentWorker(), running);
    // Let the stubborn worker end before the next case resets the controller.
    running->LetGo();
    ASSERT_TRUE(running->WaitEnded());
  }
}

TEST_F(ToolsPagesWorkersTest, RecommendedSpaceIsWhatTheContentStillNeeds) {
  // 300 KiB already here, 5 GiB when complete: 5 GiB - 300 KiB + 1 GiB.
  T::WriteFileBytes(folders_.DynamicContent() / "a.pak", std::string(300 * 1024, 'x'));
  ContentFolder::SetTotalArchiveSizeForTesting([] { return 5 * kGiB; });
  auto page = ShowFolderPage();
  // 5368709120 - 307200 + 1073741824 = 6442143744 bytes.
  const uint64_t expected = 5 * kGiB - 300 * 1024 + kGiB;
  EXPECT_EQ(view_.GetItemText(FolderOptionsIds::kSpaceRecommended), FormatByteSize(expected));
  EXPECT_EQ(view_.GetItemText(FolderOptionsIds::kSpaceUsed), FormatByteSize(300 * 1024));

  // Everything present: the 1 GiB of headroom alone.
  ContentFolder::SetTotalArchiveSizeForTesting([] { return uint64_t{1000}; });
  // Without this, the cached figures from the first page would be shown again.
  ContentFolder::ResetCacheForTesting();
  auto again = ShowFolderPage();
  EXPECT_EQ(view_.GetItemText(FolderOptionsIds::kSpaceRecommended), FormatByteSize(kGiB));
}

TEST_F(ToolsPagesWorkersTest, OkOnThePlanetPageSavesTheOrderThenStartsTheRequiredDataDownload) {
  workers_.withFiles = {9999};
  DynamicContentDlg::Services services = DynamicContentDlg::DefaultServices();
  // The selection holds 202 and 101; 303 is offered but unchecked, as the third row.
  services.selectPlanets = [] { return std::vector<uint16_t>{202, 101}; };
  services.packageIds = [] { return std::vector<uint16_t>{101, 202, 303}; };
  services.requiredPackages = [] { return std::vector<uint16_t>{}; };
  services.displayName = [](uint16_t id) { return "Planet - " + std::to_string(id); };
  services.queryPackageStatus = nullptr;
  std::vector<uint16_t> saved;
  services.savePlanetSelection = [&](const std::vector<uint16_t>& ids) {
    log_.Add("save");
    saved = ids;
  };
  DynamicContentDlg page(services);
  page.SetView(&view_);
  page.OnInitPage();
  page.OnSetActive();
  page.OnCheckChanged(2, true);  // 303 goes to the top
  EXPECT_TRUE(page.Close(true));

  // The checked 303 comes first, ahead of the earlier selection in its order.
  EXPECT_EQ(saved, (std::vector<uint16_t>{303, 202, 101}));
  const std::vector<std::shared_ptr<ICLWorker>> started = Started();
  ASSERT_EQ(started.size(), 1u);
  auto download = std::dynamic_pointer_cast<DownloadDynamicContentWorker>(started[0]);
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->GetMode(), DownloadDynamicContentWorker::kModeRequired);
  // The selection is saved before the download worker starts.
  EXPECT_EQ(log_.Take(), (T::Lines{"save", "started Downloading planet data"}));
  EXPECT_EQ(workers_.log.Take(), (T::Lines{"run 9999", "hit 2400"}));
  EXPECT_TRUE(ui_.host().Boxes().empty());
  // Ends the fake run so the download finishes and ended_ fires before teardown.
  workers_.LastRun()->SetFinished();
  ASSERT_TRUE(ended_.TimedWait(T::kBound));
}

}  // namespace
}  // namespace Kel
