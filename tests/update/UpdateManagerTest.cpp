/*
 * Tests the update manager's free functions with its router query replaced: the hook set in SetUp
 * stores each query's callback in queries_, so the size of queries_ counts the queries made and a
 * test answers one by calling its callback. Whatever the manager posts to the main window is
 * recorded by link_ and compared by message number. Each test runs in a temporary current
 * directory, where version.txt holds the local version, with a new option store and the manager
 * reset before and after. The timer tests advance a fake clock, run the timer queue, then wait on
 * the pool.
 */
#include "update/UpdateManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "core/KelThreadPool.h"
#include "core/TimerQueue.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"
#include "tests/update/RecordingWindowLink.h"
#include "update/PeriodicWrapper.h"
#include "update/WorkerController.h"

namespace {

namespace Manager = Kel::UpdateManager;
using Kel::RouterConnector::VersionInfo;

// These are the only two message numbers the tests expect the manager to post; the loop in the
// first test checks that both carry wParam 0 and lParam 0.
constexpr uint32_t kRefresh = 0x800D;
constexpr uint32_t kUpdate = 0x800E;

class UpdateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The outcome depends on whether version.txt exists and what it says, and WriteVersionFile
    // puts it in dir_, so the current directory is moved to dir_; TearDown moves it back.
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    ReplaceOptionStore(std::make_unique<OptionStore>());
    Manager::ResetForTesting();
    // No router is contacted: each query only stores its callback, and it stays pending until a
    // test calls it.
    Manager::SetRequestVersionForTesting([this](Kel::RouterConnector::Callback callback) {
      queries_.push_back(std::move(callback));
    });
  }

  void TearDown() override {
    // The hook captures this, so it is cleared before the fixture goes away.
    Manager::SetRequestVersionForTesting(nullptr);
    Manager::ResetForTesting();
    std::filesystem::current_path(oldDir_);
  }

  void WriteVersionFile(const std::string& text) { Kel::Test::WriteFileBytes(dir_.Path() / "version.txt", text); }

  void SetMaintenanceOption(bool value) {
    GetOptionStore()->Set(Manager::kMaintenanceModeOption, kOptionTypeBool, &value);
  }

  // Answers the latest query.
  void Answer(const Version& version, uint8_t maintenance = 0, uint8_t failed = 0) {
    ASSERT_FALSE(queries_.empty());
    // Only the newest callback is answered; earlier ones are left pending.
    queries_.back()(VersionInfo{version, maintenance, failed});
  }

  Kel::Test::TempDir dir_;
  std::filesystem::path oldDir_;
  // Constructed before SetUp runs, link_ is the process-wide link for the whole test.
  Kel::Test::RecordingWindowLink link_;
  std::vector<Kel::RouterConnector::Callback> queries_;
};

TEST_F(UpdateManagerTest, WhatTheDialogIsToldAfterAnAnswer) {
  const Version local(17, 4, 2, 170258);
  struct Case {
    const char* name;
    std::optional<std::string> versionFile;
    Version answer;
    uint8_t failed;
    bool updateOnChange;
    uint32_t operation;
    bool clientRunning;
    std::vector<uint32_t> posted;
  };
  // Reading the rows: with updateOnChange, a local version that differs from the answer either
  // way, is missing or is unreadable posts kUpdate; equal versions, a failed answer, or
  // updateOnChange false post kRefresh. While an operation or the game client runs, nothing is
  // posted. The Windows line end row shows that only the first line is compared.
  const Case cases[] = {
      {"same version, periodic", "17.4.2.170258\n", local, 0, true, 0, false, {kRefresh}},
      {"same version, dialog", "17.4.2.170258", local, 0, false, 0, false, {kRefresh}},
      {"same version, windows line end", "17.4.2.170258\r\nrest\n", local, 0, true, 0, false, {kRefresh}},
      {"newer on the servers, periodic", "17.4.2.170258\n", Version(17, 4, 3, 1), 0, true, 0, false, {kUpdate}},
      {"newer on the servers, dialog", "17.4.2.170258\n", Version(17, 4, 3, 1), 0, false, 0, false, {kRefresh}},
      {"older on the servers, periodic", "17.4.2.170258\n", Version(17, 4, 2, 1), 0, true, 0, false, {kUpdate}},
      {"no version file", std::nullopt, local, 0, true, 0, false, {kUpdate}},
      {"unreadable version file", "seventeen\n", local, 0, true, 0, false, {kUpdate}},
      {"no router answered", "17.4.2.170258\n", Version(), 1, true, 0, false, {kRefresh}},
      {"no router answered, no file", std::nullopt, Version(), 1, true, 0, false, {kRefresh}},
      {"update running", "17.4.2.170258\n", Version(17, 4, 3, 1), 0, true, 1, false, {}},
      {"content move running", "17.4.2.170258\n", local, 0, true, 2, false, {}},
      {"game client running", "17.4.2.170258\n", Version(17, 4, 3, 1), 0, true, 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so the previous case's operation, running client and server version do
    // not carry over.
    Manager::ResetForTesting();
    link_.Clear();
    std::filesystem::remove(dir_.Path() / "version.txt");
    if (c.versionFile) WriteVersionFile(*c.versionFile);
    Manager::SetCurrentOperation(c.operation);
    if (c.clientRunning) Manager::OnClientStarted();
    Manager::OnVersionAnswer(VersionInfo{c.answer, 0, c.failed}, c.updateOnChange);
    EXPECT_EQ(link_.Numbers(), c.posted);
    for (const auto& m : link_.Messages()) {
      EXPECT_EQ(m.wParam, 0u);
      EXPECT_EQ(m.lParam, 0);
    }
    // The answer's version is kept even when it failed or nothing was posted.
    EXPECT_EQ(Manager::GetServerVersion(), c.answer);
  }
}

TEST_F(UpdateManagerTest, OnlyOneQueryAtATime) {
  WriteVersionFile("1.2.3.4\n");
  Manager::CheckServerVersion();
  Manager::CheckServerVersion();
  // It returns true even though the pending query stops it from starting another.
  EXPECT_TRUE(Manager::PeriodicVersionCheck(true));
  ASSERT_EQ(queries_.size(), 1u);

  Answer(Version(1, 2, 3, 4));
  Manager::CheckServerVersion();
  EXPECT_EQ(queries_.size(), 2u);
}

// A callback called twice posts twice and leaves launching possible, and the next check still
// starts exactly one new query.
TEST_F(UpdateManagerTest, ASecondAnswerToOneQueryIsHarmless) {
  WriteVersionFile("1.2.3.4\n");
  Manager::CheckServerVersion();
  Answer(Version(1, 2, 3, 4));
  Answer(Version(1, 2, 3, 4));
  EXPECT_EQ(link_.Numbers(), (std::vector<uint32_t>{kRefresh, kRefresh}));
  EXPECT_TRUE(Manager::CanLaunchClient());
  Manager::CheckServerVersion();
  EXPECT_EQ(queries_.size(), 2u);
}

TEST_F(UpdateManagerTest, TheGameClientsExitChecksAndMayAskForAnUpdate) {
  WriteVersionFile("1.2.3.4\n");
  Manager::OnClientStarted();
  EXPECT_TRUE(Manager::IsClientRunning());
  Manager::CheckServerVersion();
  EXPECT_TRUE(Manager::PeriodicVersionCheck(true));
  EXPECT_TRUE(queries_.empty()) << "no query while the game runs";

  // Exiting starts a query by itself, and its answer is judged as a periodic one: a newer server
  // version posts kUpdate.
  Manager::OnClientExited();
  EXPECT_FALSE(Manager::IsClientRunning());
  ASSERT_EQ(queries_.size(), 1u);
  Answer(Version(1, 2, 4, 0));
  EXPECT_EQ(link_.Numbers(), (std::vector<uint32_t>{kUpdate}));
}

TEST_F(UpdateManagerTest, MaintenanceOptionOverridesTheServersBothWays) {
  WriteVersionFile("1.2.3.4\n");
  struct Case {
    std::optional<bool> option;
    uint8_t serverFlag;
    bool maintenance;
  };
  // With the option unset, any nonzero server flag means maintenance (200 as well as 1). Once the
  // option is set it decides, even against the server.
  const Case cases[] = {
      {std::nullopt, 0, false}, {std::nullopt, 1, true}, {std::nullopt, 200, true},
      {false, 1, false},        {false, 0, false},       {true, 0, true},
      {true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.serverFlag) + (c.option ? (*c.option ? " option on" : " option off") : ""));
    // Only the options are renewed here; each case can query again because the previous case's
    // query was answered.
    ReplaceOptionStore(std::make_unique<OptionStore>());
    if (c.option) SetMaintenanceOption(*c.option);
    Manager::CheckServerVersion();
    Answer(Version(1, 2, 3, 4), c.serverFlag);
    EXPECT_EQ(Manager::IsMaintenanceMode(), c.maintenance);
    EXPECT_EQ(Manager::CanLaunchClient(), !c.maintenance);
  }
}

TEST_F(UpdateManagerTest, LaunchNeedsAKnownServerVersionAndNothingElseRunning) {
  WriteVersionFile("1.2.3.4\n");
  EXPECT_FALSE(Manager::CanLaunchClient()) << "before the first answer";
  Manager::CheckServerVersion();
  Answer(Version(1, 2, 3, 4));
  EXPECT_TRUE(Manager::CanLaunchClient());

  Manager::SetCurrentOperation(Manager::kOperationClientUpdate);
  EXPECT_TRUE(Manager::IsUpdating());
  EXPECT_FALSE(Manager::CanLaunchClient());
  // A content move is not an update, yet it still blocks a launch.
  Manager::SetCurrentOperation(Manager::kOperationContentMove);
  EXPECT_FALSE(Manager::IsUpdating());
  EXPECT_FALSE(Manager::CanLaunchClient());
  Manager::SetCurrentOperation(Manager::kOperationNone);

  Manager::OnClientStarted();
  EXPECT_FALSE(Manager::CanLaunchClient());
  Manager::OnClientExited();
  // This answers the query that OnClientExited started; the failed answer posts a second kRefresh
  // and makes launching impossible.
  Answer(Version(), 0, 1);  // the routers went away
  EXPECT_FALSE(Manager::CanLaunchClient());
  EXPECT_EQ(link_.Numbers(), (std::vector<uint32_t>{kRefresh, kRefresh}));
}

TEST_F(UpdateManagerTest, ChecksEveryMinuteWhileTheDelayedCallsAreRun) {
  WriteVersionFile("1.2.3.4\n");
  Kel::Sys::ScopedTimeSourceForTesting clock(133000000000000000ull);
  TimerQueue::ReopenForTesting();
  WorkerController::Init();
  Kel::IDispatcher* background = WorkerController::GetThreadPool();
  Manager::Init();
  ASSERT_NE(Manager::GetThreadPool(), nullptr);
  // The empty PostAndWait waits for what the due timers handed to the background pool, so the
  // checks that follow see its effects.
  auto step = [&](std::chrono::milliseconds span) {
    clock.Advance(span);
    TimerQueue::Run();
    background->PostAndWait([] {});
  };

  // At 59 seconds nothing has run; the first query comes at exactly 60.
  step(std::chrono::seconds(59));
  EXPECT_TRUE(queries_.empty());
  step(std::chrono::seconds(1));
  ASSERT_EQ(queries_.size(), 1u);
  background->PostAndWait([this] { Answer(Version(1, 2, 3, 5)); });
  EXPECT_EQ(link_.Numbers(), (std::vector<uint32_t>{kUpdate}));

  step(std::chrono::seconds(60));
  EXPECT_EQ(queries_.size(), 2u);
  step(std::chrono::seconds(60));
  // The third minute's check finds the second query still pending and starts none.
  EXPECT_EQ(queries_.size(), 2u) << "the second query is still unanswered";

  Manager::Shutdown();
  EXPECT_EQ(Manager::GetThreadPool(), nullptr);
  WorkerController::Shutdown();  // takes the chain's next call out of the queue
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 0u);
  WorkerController::ResetForTesting();
}

TEST(PeriodicWrapperTest, RepostsWhileTheFunctionAsksAndEndsQuietlyAfterTheQueueStops) {
  Kel::Sys::ScopedTimeSourceForTesting clock(133000000000000000ull);
  TimerQueue::ReopenForTesting();
  KelThreadPool pool("", 1, 2);
  int runs = 0;
  // The function answers true, true, then false, so it runs at 5, 10 and 15 seconds and is not
  // posted again.
  Kel::PeriodicWrapper wrapper([&] { return ++runs < 3; }, pool, KelDuration(5, KelTimePrecision::Second));
  wrapper.Start();
  for (int i = 0; i < 5; ++i) {
    clock.Advance(std::chrono::seconds(5));
    TimerQueue::Run();
    pool.PostAndWait([] {});
  }
  EXPECT_EQ(runs, 3) << "the third run said stop";
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 0u);

  runs = 0;
  wrapper.Start();
  TimerQueue::Shutdown();
  // Called directly after the queue has stopped, it runs once, and the repost it asks for leaves
  // nothing queued.
  pool.PostAndWait(wrapper);  // its repost goes nowhere
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 0u);
  // Reopened so that later tests find a working timer queue.
  TimerQueue::ReopenForTesting();
}

}  // namespace
