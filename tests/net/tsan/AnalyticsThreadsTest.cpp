// Analytics hits from several threads while the keep-alive fires: no
// deadlock between a hit that starts or stops the timer and a keep-alive
// waiting for the hit's lock, each step out at most once and in order, and
// the timer left as the latest start or stop asked.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/RegistrySettings.h"
#include "core/PeriodicTimer.h"
#include "net/Analytics.h"
#include "net/AnalyticsHits.h"
#include "tests/net/AnalyticsCollector.h"

namespace {

namespace An = Kel::Analytics;

using Factory = An::PageView (*)();
const Factory kFunnel[] = {An::TermsAcceptedHit,     An::UpdateStartHit,          An::UpdateCompleteHit,
                           An::DataDownloadStartHit, An::DataDownloadCompleteHit, An::ExeStartedHit};

TEST(AnalyticsThreadsTest, HitsFromSeveralThreadsWhileTheKeepAliveFires) {
  Kel::Test::AnalyticsCollector collector;
  // 29 x 0.2 ms: the keep-alive is due almost all the time.
  PeriodicTimer::SetMinuteForTesting(std::chrono::microseconds(200));
  SetRegistryString(Kel::Settings::ClientID, "machine-1");
  An::Initialize();
  ASSERT_TRUE(An::IsEnabled());

  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < std::size(kFunnel); ++i) {
          // Starts and stops from every thread, sent or skipped alike.
          An::SendHit(kFunnel[i](), false, static_cast<int>((i + t + round) % 3));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The last wish of all decides, whichever thread applied it.
  An::SendHit(An::ExeStartedHit(), false, An::kKeepAliveStart);
  EXPECT_TRUE(An::IsKeepAliveRunning());
  An::SendHit(An::ExeStartedHit(), false, An::kKeepAliveStop);
  EXPECT_FALSE(An::IsKeepAliveRunning());

  std::vector<std::string> pages;
  for (const Kel::Test::ReceivedHit& hit : collector.HitsOfType("pageview")) pages.push_back(hit.Get("dl"));
  std::vector<std::string> funnelOrder;
  for (Factory make : kFunnel) funnelOrder.push_back(make().GetUrl());
  // Each page at most once, in funnel order, ending with the game client.
  size_t position = 0;
  for (const std::string& page : pages) {
    while (position < funnelOrder.size() && funnelOrder[position] != page) ++position;
    ASSERT_LT(position, funnelOrder.size()) << "out of order or repeated: " << page;
    ++position;
  }
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages.back(), funnelOrder.back());
  EXPECT_EQ(GetRegistryDword(Kel::Settings::HState), 3000u);
}

TEST(AnalyticsThreadsTest, ShutdownDuringHitsLeavesTheTimerStopped) {
  Kel::Test::AnalyticsCollector collector;
  PeriodicTimer::SetMinuteForTesting(std::chrono::microseconds(200));
  SetRegistryDword(Kel::Settings::HState, 3000);  // every funnel hit is skipped: only timer wishes
  SetRegistryString(Kel::Settings::ClientID, "machine-1");
  An::Initialize();
  ASSERT_TRUE(An::IsEnabled());

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 40; ++i) An::SendHit(An::UpdateStartHit(), false, i % 2);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  An::Shutdown();
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(An::IsKeepAliveRunning());
  const size_t afterShutdown = collector.PostCount();
  An::SendHit(An::UpdateStartHit(), false, An::kKeepAliveStart);
  EXPECT_FALSE(An::IsKeepAliveRunning());
  EXPECT_EQ(collector.PostCount(), afterShutdown);
}

}  // namespace
