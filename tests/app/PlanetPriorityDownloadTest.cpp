// The planet page with the program's own services on a world served on
// loopback: its rows get their status from the real file collector, and a
// change of priorities made on the page decides the order in which the
// download chain takes the packages, as the servers' request logs show.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/DynamicContentDlg.h"
#include "core/TextUtils.h"
#include "tests/app/FakePageViews.h"
#include "tests/app/PlanetWorld.h"
#include "tests/support/FakeUiHost.h"
#include "tests/update/ContentWorld.h"
#include "update/BackgroundStatus.h"
#include "update/HandledPackageRecord.h"
#include "update/WorkerController.h"

namespace Kel::Test::ContentTesting {
namespace {

class PlanetPriorityDownloadTest : public ContentWorldTest {
 protected:
  void SetUp() override {
    ContentWorldTest::SetUp();
    WorkerController::ResetForTesting();
    Kel::HandledPackageRecord::Clear();
  }
  void TearDown() override {
    WorkerController::ResetForTesting();
    Kel::HandledPackageRecord::Clear();
    BackgroundStatus::ResetForTesting();
    ContentWorldTest::TearDown();
  }

  // A shown planet page whose every row has its status.
  std::unique_ptr<DynamicContentDlg> ShowPage(FakeUiHost& host) {
    auto page = std::make_unique<DynamicContentDlg>(DynamicContentDlg::DefaultServices());
    page->SetView(&view_);
    page->OnInitPage();
    page->OnSetActive();
    const bool answered = host.DrainUntil([&] {
      for (const auto& e : page->GetEntries()) {
        if (e.status.empty()) return false;
      }
      return true;
    }, std::chrono::milliseconds(60000));
    EXPECT_TRUE(answered) << "the collector did not answer every row";
    return page;
  }

  static std::vector<uint16_t> Ids(const DynamicContentDlg& page) {
    std::vector<uint16_t> ids;
    for (const auto& e : page.GetEntries()) ids.push_back(e.id);
    return ids;
  }

  // Every content request of both servers, as counts by path.
  std::map<std::string, int> Requested() {
    std::map<std::string, int> counts;
    for (LocalHttpServer* server : {s1_.get(), s2_.get()}) {
      for (const std::string& path : ContentGets(*server)) ++counts[path];
    }
    return counts;
  }

  // The packages whose files were requested since `before`.
  std::set<uint16_t> PackagesRequestedSince(const std::map<std::string, int>& before) {
    std::set<uint16_t> packages;
    for (const auto& [path, n] : Requested()) {
      const auto it = before.find(path);
      if (it != before.end() && it->second >= n) continue;
      bool known = false;
      for (const auto& [id, package] : world_) {
        if (package.requestPaths.count(path) != 0) {
          packages.insert(id);
          known = true;
        }
      }
      EXPECT_TRUE(known) << "a request for no file of the world: " << path;
    }
    return packages;
  }

  FakePageView view_;
  std::map<uint16_t, PlanetWorldPackage> world_;
};

TEST_F(PlanetPriorityDownloadTest, NewPrioritiesDecideTheOrderTheDownloadTakesThePackages) {
  Watchdog watchdog(300);
  world_ = MakePlanetWorld(root_.string(), serve_.string(), 31);
  ASSERT_EQ(world_.size(), 5u);
  StartServers();  // 101 is required besides the base package
  SetRegistryString(Kel::Settings::BGDownloadList, "102,201,202");
  CD::Initialize();

  ScopedUiHost ui;
  auto page = ShowPage(ui.host());
  ASSERT_EQ(Ids(*page), (std::vector<uint16_t>{102, 201, 202}));
  for (const auto& e : page->GetEntries()) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(e.displayName, e.id == 102 ? "Planet One - North" : e.id == 201 ? "Planet Two - South" : "Planet Two - East");
    EXPECT_EQ(e.status, "0%");
    EXPECT_EQ(e.toDownload, FormatByteSize(world_[e.id].storedBytes));
  }

  // 202 up to the top, then 102 down to the bottom.
  page->OnRowSelected(2);
  page->OnPrioritize();
  page->OnPrioritize();
  ASSERT_EQ(Ids(*page), (std::vector<uint16_t>{202, 102, 201}));
  page->OnRowSelected(1);
  page->OnDeprioritize();
  ASSERT_EQ(Ids(*page), (std::vector<uint16_t>{202, 201, 102}));
  EXPECT_TRUE(page->Close(true));
  std::string saved;
  Kel::Settings::BGDownloadList.GetString(saved);
  EXPECT_EQ(saved, "202,201,102");

  // The chain as the main dialog runs it: each worker ends, the pending one starts.
  std::vector<std::set<uint16_t>> taken;
  std::map<std::string, int> before;
  for (int step = 0; step < 10; ++step) {
    ASSERT_TRUE(WaitUntil([] { return !WorkerController::HasCurrentWorker(); }, 240)) << "step " << step;
    const std::set<uint16_t> packages = PackagesRequestedSince(before);
    if (!packages.empty()) taken.push_back(packages);
    before = Requested();
    if (!WorkerController::StartPending()) break;
  }
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
  EXPECT_EQ(taken, (std::vector<std::set<uint16_t>>{{101, 9999}, {202}, {201}, {102}}));
  // Each file was asked for once.
  for (const auto& [path, n] : Requested()) EXPECT_EQ(n, 1) << path;

  // Opened again, the page finds every package here.
  auto again = ShowPage(ui.host());
  EXPECT_EQ(Ids(*again), (std::vector<uint16_t>{202, 201, 102}));
  for (const auto& e : again->GetEntries()) {
    EXPECT_EQ(e.status, "100%") << e.id;
    EXPECT_EQ(e.toDownload, FormatByteSize(0)) << e.id;
  }
  again->Close(false);
}

}  // namespace
}  // namespace Kel::Test::ContentTesting
