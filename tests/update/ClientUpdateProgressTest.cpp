// The speed and time left that the main window shows during a client update,
// read while a local server sends the changed files slowly.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/update/ClientUpdateFixture.h"

namespace Kel::Test::ClientUpdateTesting {
namespace {

using namespace std::chrono_literals;

class ClientUpdateProgressTest : public ClientUpdateFixture {};

struct Reading {
  uint32_t speed = 0;
  int64_t secondsLeft = 0;
  std::string sizes;
};

// The server sends 4096 bytes every 15 ms at most, so no sample can be much
// above 273 kB/s; beside the changed file an unchanged one is compared first.
TEST_F(ClientUpdateProgressTest, ASlowDownloadShowsItsSpeedAndTimeLeft) {
  constexpr uint32_t kPieceBytes = 4096;
  constexpr uint32_t kPieceMs = 15;
  Release("same.bin", RandomBytes(4000000, 20));
  Install("same.bin", RandomBytes(4000000, 20));
  Release("slow.bin", RandomBytes(600000, 21));
  Serve({"/good"}, {"--fault", "/good/client_files/slow_*=drip:" + std::to_string(kPieceBytes) + ":" +
                                   std::to_string(kPieceMs)});
  UM::SetInstallStep([](UM::UpdateRun& run) { return run.codeCandidate; });
  std::vector<Reading> readings;
  auto update = std::async(std::launch::async, [this] { return RunUpdate(); });
  while (update.wait_for(20ms) != std::future_status::ready) {
    const auto progress = BackgroundStatus::GetProgress();
    if (!progress) continue;
    readings.push_back({progress->GetSpeed(), progress->GetRemainingTime().Get(KelTimePrecision::Second),
                        progress->GetProgressText()});
  }
  EXPECT_EQ(update.get(), UM::kResultDone);

  // Twice what the server can send: the bound holds on any machine, however slow.
  const uint64_t most = 2ull * kPieceBytes * 1000 / kPieceMs;
  bool measured = false;
  std::string seen;
  for (const Reading& r : readings) {
    seen += std::to_string(r.speed) + " B/s, " + std::to_string(r.secondsLeft) + " s, " + r.sizes + "\n";
    EXPECT_LE(r.speed, most) << r.sizes;
    measured |= r.speed > 0 && r.secondsLeft > 0;
  }
  EXPECT_TRUE(measured) << "no speed and time left while the file came\n" << seen;
}

}  // namespace
}  // namespace Kel::Test::ClientUpdateTesting
