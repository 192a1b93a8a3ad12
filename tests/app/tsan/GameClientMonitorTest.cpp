// Launch and monitor with real processes: stand-in clients written as shell
// scripts that hold the client's named lock through util-linux flock, a
// second implementation of the lock contract.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "tests/app/MainDialogFixture.h"

namespace Kel::Test {
namespace {

namespace Ui = Kel::Ui;
using namespace std::chrono_literals;

class GameClientMonitorTest : public MainDialogTest {
 protected:
  void SetUp() override {
    MainDialogTest::SetUp();
    services_->startClient = Kel::MakeRealAppServices().startClient;
    world_->canLaunch = true;
    world_->switches = " -windowmode -safemode";
  }

  // bin64/Quorvane.exe running `body` (a shell script's last lines).
  void WriteClient(const std::string& body) {
    const std::filesystem::path dir = std::filesystem::current_path() / "bin64";
    std::filesystem::create_directories(dir);
    const std::filesystem::path exe = dir / "Quorvane.exe";
    WriteFileBytes(exe, "#!/bin/sh\necho \"$@\" > \"" + ArgsFile() + "\"\n" + body + "\n");
    chmod(exe.c_str(), 0755);
  }
  std::string ArgsFile() const { return root_.Str() + "/args.txt"; }
  std::string LockFile() const { return root_.Str() + "/locks/Quorvane_0.lock"; }

  // Launches and waits for the end report; its wParam, or -1.
  int LaunchAndWait() {
    const size_t before = host_.host().PostedIds().size();
    dialog_->OnOK();
    auto ended = [&] {
      const auto ids = host_.host().PostedIds();
      return std::find(ids.begin() + static_cast<std::ptrdiff_t>(before), ids.end(), Kel::kMsgGameClientEnded) !=
             ids.end();
    };
    if (!host_.host().DrainUntil(ended, 20s)) return -1;
    // The report has run through the dialog: with the lock seen it rebuilds.
    return world_->Called("rebuildIndex") ? 1 : 0;
  }
};

TEST_F(GameClientMonitorTest, AClientHoldingItsLockIsSeenUntilItEnds) {
  std::filesystem::create_directories(root_.Path() / "locks");
  WriteClient("exec flock \"" + LockFile() + "\" sleep 0.5");
  Open();
  EXPECT_EQ(LaunchAndWait(), 1);
  EXPECT_EQ(ReadFileBytes(ArgsFile()), "--run -windowmode -safemode\n");
  EXPECT_TRUE(world_->Called("clientStarted"));
  EXPECT_TRUE(world_->Called("clientExited"));
  EXPECT_TRUE(world_->Called("hit:3000"));
  EXPECT_FALSE(View().IsItemEnabled(Ui::kIdcLaunch));
}

TEST_F(GameClientMonitorTest, AClientThatReleasesItsLockEarlyEndsTheWatchAtOnce) {
  std::filesystem::create_directories(root_.Path() / "locks");
  // Lock for a while, then run on without it; the marker files say that the
  // script is about to let its lock go (written while still holding it, so
  // the marker is there before the watch can see the lock free) and when it
  // is about to end.
  WriteClient("flock \"" + LockFile() + "\" sh -c 'sleep 1.5; touch \"" + root_.Str() + "/released\"'\nsleep 5\ntouch \"" +
              root_.Str() + "/finished\"");
  Open();
  EXPECT_EQ(LaunchAndWait(), 1);
  EXPECT_TRUE(std::filesystem::exists(root_.Path() / "released"));
  EXPECT_FALSE(std::filesystem::exists(root_.Path() / "finished"));
}

TEST_F(GameClientMonitorTest, ClientsWithoutALockAreReportedUnseenOnceTheyEnd) {
  for (const char* body : {"sleep 0.3", "exit 3"}) {
    SCOPED_TRACE(body);
    world_ = std::make_shared<FakeWorld>();
    TearDown();
    SetUp();
    WriteClient(body);
    Open();
    EXPECT_EQ(LaunchAndWait(), 0);
    EXPECT_TRUE(world_->Called("clientExited"));
  }
}

TEST_F(GameClientMonitorTest, AMonitorThreadThatCannotStartRollsTheLaunchBack) {
  WriteClient("sleep 0.2");
  Open();
  Kel::Sys::FailThreadCreationForTesting(11);  // EAGAIN
  dialog_->OnOK();
  Kel::Sys::FailThreadCreationForTesting(0);
  EXPECT_TRUE(world_->Called("clientStarted"));
  EXPECT_TRUE(world_->Called("clientExited"));
  EXPECT_FALSE(world_->Called("hit:3000"));
  const auto ids = host_.host().PostedIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), Kel::kMsgGameClientEnded), ids.end());
}

}  // namespace
}  // namespace Kel::Test
