// The version and maintenance check over the real router connector and
// udp_router.py on loopback, with the dialog's getters read from another
// thread all the while. Time is pinned and the delayed calls run by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "core/TimerQueue.h"
#include "net/RouterConnector.h"
#include "platform/Clock.h"
#include "tests/net/LocalUdpRouter.h"
#include "tests/support/TestSupport.h"
#include "tests/update/RecordingWindowLink.h"
#include "update/UpdateManager.h"
#include "update/WorkerController.h"

namespace {

namespace Manager = Kel::UpdateManager;
using Kel::Test::LocalUdpRouter;

constexpr uint32_t kRefresh = 0x800D;
constexpr uint32_t kUpdate = 0x800E;

class VersionCheckRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    Kel::Test::WriteFileBytes(dir_.Path() / "version.txt", "1.2.3.4\n");
    ReplaceOptionStore(std::make_unique<OptionStore>());
    Manager::ResetForTesting();
    TimerQueue::ReopenForTesting();
    Kel::RouterConnector::ResetEndpointsForTesting();
    const uint16_t port = router_.Port();
    Kel::RouterConnector::SetResolverForTesting(
        [port] { return std::vector<IPv4Endpoint>{IPv4Endpoint(0x7F000001, port)}; });
    WorkerController::Init();
    background_ = WorkerController::GetThreadPool();
    Kel::RouterConnector::Init(*background_);
    reader_ = std::thread([this] {
      while (!stop_.load()) {
        Manager::CanLaunchClient();
        Manager::IsMaintenanceMode();
        Manager::IsUpdating();
        Manager::IsClientRunning();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }

  void TearDown() override {
    stop_.store(true);
    reader_.join();
    Manager::Shutdown();
    Kel::RouterConnector::Shutdown();
    WorkerController::Shutdown();
    WorkerController::ResetForTesting();
    Kel::RouterConnector::SetResolverForTesting(nullptr);
    Kel::RouterConnector::ResetEndpointsForTesting();
    Manager::ResetForTesting();
    TimerQueue::ReopenForTesting();
    std::filesystem::current_path(oldDir_);
  }

  // Moves time on and lets what fell due run to the end.
  void Step(std::chrono::milliseconds span) {
    background_->PostAndWait([] {});
    clock_.Advance(span);
    TimerQueue::Run();
    background_->PostAndWait([] {});
  }

  Kel::Sys::ScopedTimeSourceForTesting clock_{133000000000000000ull};
  Kel::Test::TempDir dir_;
  std::filesystem::path oldDir_;
  LocalUdpRouter router_;
  Kel::Test::RecordingWindowLink link_;
  Kel::IDispatcher* background_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

TEST_F(VersionCheckRouterTest, TheDialogsChecksFollowTheRouters) {
  router_.Command("version 1.2.3.4");
  Manager::CheckServerVersion();
  ASSERT_TRUE(link_.WaitFor(1));
  EXPECT_EQ(Manager::GetServerVersion(), Version(1, 2, 3, 4));
  EXPECT_TRUE(Manager::CanLaunchClient());
  Step(std::chrono::milliseconds(2001));

  router_.Command("maintenance 1");
  Manager::CheckServerVersion();
  ASSERT_TRUE(link_.WaitFor(2));
  EXPECT_TRUE(Manager::IsMaintenanceMode());
  EXPECT_FALSE(Manager::CanLaunchClient());
  Step(std::chrono::milliseconds(2001));

  // A newer version seen by the dialog's own check only refreshes.
  router_.Command("maintenance 0");
  router_.Command("version 1.2.3.5");
  Manager::CheckServerVersion();
  ASSERT_TRUE(link_.WaitFor(3));
  Step(std::chrono::milliseconds(2001));

  // The routers fall silent: five sends, then launching is blocked, and
  // still no update is asked for.
  router_.Command("mode silent");
  Manager::CheckServerVersion();
  for (size_t send = 1; send <= 5; ++send) {
    ASSERT_TRUE(router_.WaitForRequests(3 + send));
    Step(std::chrono::milliseconds(2001));
  }
  ASSERT_TRUE(link_.WaitFor(4));
  EXPECT_EQ(link_.Numbers(), (std::vector<uint32_t>{kRefresh, kRefresh, kRefresh, kRefresh}));
  EXPECT_FALSE(Manager::CanLaunchClient());
  for (const auto& request : router_.Requests()) EXPECT_TRUE(request.valid);
}

TEST_F(VersionCheckRouterTest, ThePeriodicCheckAndTheClientsExitAskForAnUpdate) {
  router_.Command("version 1.2.3.5");
  Manager::Init();
  Step(std::chrono::seconds(60));
  ASSERT_TRUE(link_.WaitFor(1));
  EXPECT_EQ(link_.Numbers(), (std::vector<uint32_t>{kUpdate}));

  // While the game runs the minute passes without a request.
  Step(std::chrono::milliseconds(2001));
  Manager::OnClientStarted();
  Step(std::chrono::seconds(60));
  EXPECT_EQ(router_.Requests().size(), 1u);

  Manager::OnClientExited();
  ASSERT_TRUE(link_.WaitFor(2));
  EXPECT_EQ(link_.Numbers(), (std::vector<uint32_t>{kUpdate, kUpdate}));
  EXPECT_EQ(router_.Requests().size(), 2u);
}

// The dialog checks just after the periodic check was answered, inside that
// check's 2 s window: the router's answer to the dialog is not taken for a
// second answer to the periodic check, which would ask for an update.
TEST_F(VersionCheckRouterTest, TheDialogsCheckRightAfterThePeriodicOneOnlyRefreshes) {
  router_.Command("version 1.2.3.4");
  Manager::Init();
  Step(std::chrono::seconds(60));
  ASSERT_TRUE(link_.WaitFor(1));

  router_.Command("version 1.2.3.5");
  Manager::CheckServerVersion();
  ASSERT_TRUE(link_.WaitFor(2));
  ASSERT_TRUE(router_.WaitForRequests(2));
  Step(std::chrono::milliseconds(2001));
  EXPECT_EQ(link_.Numbers(), (std::vector<uint32_t>{kRefresh, kRefresh}));
  EXPECT_EQ(Manager::GetServerVersion(), Version(1, 2, 3, 5));
}

}  // namespace
