// The router connector against udp_router.py on loopback. Time is pinned:
// a test moves the clock past the 2 s answer window and runs the delayed-call
// queue itself, so no test waits for a time-out.
#include "net/RouterConnector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/KelThreadPool.h"
#include "core/TimerQueue.h"
#include "platform/Clock.h"
#include "tests/net/LocalUdpRouter.h"
#include "tests/net/TestServerProcess.h"

namespace {

namespace Router = Kel::RouterConnector;
using Kel::Test::LocalUdpRouter;

class Answers {
 public:
  Router::Callback Callback(int id = 0) {
    return [this, id](const Router::VersionInfo& info) {
      std::lock_guard<std::mutex> guard(mutex_);
      calls_.push_back({id, info});
    };
  }
  struct Call {
    int id;
    Router::VersionInfo info;
  };
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  size_t Count() const { return Calls().size(); }
  bool WaitFor(size_t count) const {
    return LocalUdpRouter::WaitFor([&] { return Count() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

class RouterSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TimerQueue::ReopenForTesting();
    Router::ResetEndpointsForTesting();
    pool_ = std::make_unique<KelThreadPool>("", 1, 2);
    datagramBase_ = Router::GetDatagramCountForTesting();
    Router::Init(*pool_);
  }

  void TearDown() override {
    Router::Shutdown();
    pool_.reset();
    Router::SetResolverForTesting(nullptr);
    Router::ResetEndpointsForTesting();
    TimerQueue::ReopenForTesting();
  }

  void UseRouters(const std::vector<const LocalUdpRouter*>& routers) {
    std::vector<IPv4Endpoint> list;
    for (const LocalUdpRouter* r : routers) list.emplace_back(0x7F000001, r->Port());
    Router::SetResolverForTesting([list] { return list; });
  }

  // Waits until every job queued on the background pool so far has run.
  void Flush() { pool_->PostAndWait([] {}); }

  // Datagrams "Net2" has dealt with in this test.
  uint64_t Datagrams() const { return Router::GetDatagramCountForTesting() - datagramBase_; }
  // Waits until "Net2" has dealt with `count` datagrams in this test, then
  // until what it posted has run.
  void SettleDatagrams(uint64_t count) {
    ASSERT_TRUE(LocalUdpRouter::WaitFor([&] { return Datagrams() >= count; }));
    Flush();
  }

  // Ends the current 2 s window: the time-out runs (and any resend is made).
  void ExpireWindow() {
    Flush();
    clock_.Advance(std::chrono::milliseconds(2001));
    TimerQueue::Run();
    Flush();
  }

  // Callbacks may still be queued on the pool until TearDown, so the
  // recorders live as long as the fixture.
  Answers& NewAnswers() { return *answers_.emplace_back(std::make_unique<Answers>()); }

  Kel::Sys::ScopedTimeSourceForTesting clock_{133000000000000000ull};
  std::vector<std::unique_ptr<Answers>> answers_;
  std::unique_ptr<KelThreadPool> pool_;
  uint64_t datagramBase_ = 0;
};

TEST_F(RouterSocketTest, AnswersCarryVersionAndMaintenance) {
  struct Case {
    const char* version;
    const char* maintenance;
    Version expected;
    uint8_t flag;
  };
  const Case cases[] = {
      {"1.2.3.4", "0", Version(1, 2, 3, 4), 0},
      {"17.4.2.170258", "1", Version(17, 4, 2, 170258), 1},
      {"4294967295.0.65536.7", "255", Version(4294967295u, 0, 65536, 7), 255},
      {"0.0.0.0", "0", Version(), 0},
  };
  LocalUdpRouter router;
  UseRouters({&router});
  Answers& answers = NewAnswers();
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    router.Command(std::string("version ") + c.version);
    router.Command(std::string("maintenance ") + c.maintenance);
    Router::RequestVersion(answers.Callback());
    ++n;
    ASSERT_TRUE(answers.WaitFor(n));
    const Router::VersionInfo info = answers.Calls().back().info;
    EXPECT_EQ(info.version, c.expected);
    EXPECT_EQ(info.maintenance, c.flag);
    EXPECT_EQ(info.failed, 0);
    ExpireWindow();  // the answered query ends quietly
  }
  EXPECT_EQ(answers.Count(), n);
  const auto requests = router.Requests();
  ASSERT_EQ(requests.size(), n);
  for (const auto& r : requests) {
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.length, 21u);
    EXPECT_EQ(r.fromPort, Router::GetLocalPortForTesting());
  }
}

TEST_F(RouterSocketTest, ASilentRouterGetsFiveFreshRequestsThenTheCallerHearsOfTheFailure) {
  LocalUdpRouter router({"--mode", "silent"});
  UseRouters({&router});
  Answers& answers = NewAnswers();
  Router::RequestVersion(answers.Callback());
  for (size_t send = 1; send <= 5; ++send) {
    ASSERT_TRUE(router.WaitForRequests(send));
    EXPECT_EQ(answers.Count(), 0u);
    ExpireWindow();
  }
  ASSERT_EQ(answers.Count(), 1u);
  const Router::VersionInfo info = answers.Calls()[0].info;
  EXPECT_EQ(info.failed, 1);
  EXPECT_EQ(info.version, Version());
  EXPECT_EQ(info.maintenance, 0);

  ExpireWindow();
  EXPECT_EQ(router.Requests().size(), 5u);
  EXPECT_EQ(answers.Count(), 1u);
  std::vector<std::vector<uint32_t>> keys;
  for (const auto& r : router.Requests()) {
    EXPECT_TRUE(r.valid);
    keys.push_back(r.words);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]);
  }
}

TEST_F(RouterSocketTest, AFixedAnswerMadeWithoutOurScramblingIsAccepted) {
  // An answer's key is its own first bytes, so one canned datagram answers
  // any request; this one was computed apart from the project's code.
  const std::string script =
      "import socket, sys, threading\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "s.bind(('127.0.0.1', 0))\n"
      "answer = bytes.fromhex('1122334455667788ba7530eb097327a5931d5b912838f4af6a27e09b5612cc8742f9b8732ee8')\n"
      "def serve():\n"
      "    while True:\n"
      "        data, peer = s.recvfrom(2048)\n"
      "        s.sendto(answer, peer)\n"
      "threading.Thread(target=serve, daemon=True).start()\n"
      "print('PORT %d' % s.getsockname()[1], flush=True)\n"
      "sys.stdin.read()\n";
  Kel::Test::TestServerProcess canned({"python3", "-c", script});
  const uint16_t port = canned.ReadPort();
  Router::SetResolverForTesting([port] { return std::vector<IPv4Endpoint>{{0x7F000001, port}}; });
  Answers& answers = NewAnswers();
  Router::RequestVersion(answers.Callback());
  ASSERT_TRUE(answers.WaitFor(1));
  EXPECT_EQ(answers.Calls()[0].info.version, Version(1, 2, 3, 4));
  EXPECT_EQ(answers.Calls()[0].info.maintenance, 1);
  EXPECT_EQ(answers.Calls()[0].info.failed, 0);
}

TEST_F(RouterSocketTest, UnusableAnswersAreDroppedAndTheQueryRetries) {
  const char* modes[] = {"garbage", "badmagic", "badflag", "badtag", "short:17", "short:20", "otherport"};
  LocalUdpRouter router;
  UseRouters({&router});
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    router.Command(std::string("mode ") + mode);
    Answers& answers = NewAnswers();
    const size_t before = router.Requests().size();
    const uint64_t datagrams = Datagrams();
    Router::RequestVersion(answers.Callback());
    ASSERT_TRUE(router.WaitForRequests(before + 1));
    // "otherport": the stray answer reaches the socket but not the query.
    SettleDatagrams(datagrams + 1);
    EXPECT_EQ(answers.Count(), 0u);

    router.Command("mode normal");
    ExpireWindow();
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.Calls()[0].info.failed, 0);
    EXPECT_EQ(answers.Calls()[0].info.version, Version(1, 2, 3, 4));
    ExpireWindow();
    EXPECT_EQ(answers.Count(), 1u);
  }
}

TEST_F(RouterSocketTest, TagOnlyAndOversizedAnswersAreStillAnswers) {
  struct Case {
    const char* mode;
    Version version;
  };
  const Case cases[] = {{"short:21", Version()}, {"short:30", Version()}, {"long:4000", Version(1, 2, 3, 4)}};
  LocalUdpRouter router;
  UseRouters({&router});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    router.Command(std::string("mode ") + c.mode);
    Answers& answers = NewAnswers();
    Router::RequestVersion(answers.Callback());
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.Calls()[0].info.version, c.version);
    EXPECT_EQ(answers.Calls()[0].info.failed, 0);
    ExpireWindow();
  }
}

// A query that was answered is never answered again: not by a repeated
// answer, and not by the answer to a later query to the same router.
TEST_F(RouterSocketTest, ASecondAnswerInsideTheWindowIsDropped) {
  LocalUdpRouter router({"--mode", "double"});
  UseRouters({&router});
  Answers& answers = NewAnswers();
  Router::RequestVersion(answers.Callback());
  ASSERT_TRUE(answers.WaitFor(1));
  SettleDatagrams(2);  // both answers have been dealt with
  ExpireWindow();
  EXPECT_EQ(answers.Count(), 1u);
  EXPECT_EQ(router.Requests().size(), 1u);
}

TEST_F(RouterSocketTest, AnAnsweredQueryIsNotAnsweredAgainByALaterQuerysAnswer) {
  LocalUdpRouter router;
  UseRouters({&router});
  Answers& answers = NewAnswers();
  Router::RequestVersion(answers.Callback(1));
  ASSERT_TRUE(answers.WaitFor(1));
  // Still inside query 1's window: query 2 goes to the same router.
  router.Command("version 2.0.0.0");
  Router::RequestVersion(answers.Callback(2));
  ASSERT_TRUE(answers.WaitFor(2));
  SettleDatagrams(2);
  ExpireWindow();
  const auto calls = answers.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, 1);
  EXPECT_EQ(calls[1].id, 2);
  EXPECT_EQ(calls[1].info.version, Version(2, 0, 0, 0));
}

TEST_F(RouterSocketTest, ALateAnswerIsDroppedWhileTheNextRouterAnswers) {
  LocalUdpRouter a({"--mode", "delay:800"});
  LocalUdpRouter b({"--mode", "delay:800"});
  UseRouters({&a, &b});
  Answers& answers = NewAnswers();
  Router::RequestVersion(answers.Callback());
  ASSERT_TRUE(LocalUdpRouter::WaitFor([&] { return a.Requests().size() + b.Requests().size() == 1; }));
  LocalUdpRouter& first = a.Requests().empty() ? b : a;
  LocalUdpRouter& second = a.Requests().empty() ? a : b;
  second.Command("mode normal");
  ExpireWindow();  // well before the first router's answer
  ASSERT_TRUE(answers.WaitFor(1));
  EXPECT_EQ(answers.Calls()[0].info.failed, 0);

  ASSERT_TRUE(first.WaitForLateAnswers(1));
  SettleDatagrams(2);
  EXPECT_EQ(answers.Count(), 1u) << "the first router's answer came after its window";
  ExpireWindow();
  EXPECT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(second.Requests().size(), 1u);
}

TEST_F(RouterSocketTest, AnEarlierQuerysTimeOutLeavesALaterQueryWaitingOnTheSameRouter) {
  LocalUdpRouter router;
  UseRouters({&router});
  Answers& answers = NewAnswers();
  Router::RequestVersion(answers.Callback(1));
  ASSERT_TRUE(answers.WaitFor(1));

  router.Command("mode delay:1000");
  clock_.Advance(std::chrono::seconds(1));
  Router::RequestVersion(answers.Callback(2));
  ASSERT_TRUE(router.WaitForRequests(2));
  // Query 1's window ends; query 2's has a second to go when its answer comes.
  clock_.Advance(std::chrono::milliseconds(1001));
  TimerQueue::Run();
  Flush();
  ASSERT_TRUE(answers.WaitFor(2));
  EXPECT_EQ(answers.Calls()[1].id, 2);
  EXPECT_EQ(answers.Calls()[1].info.failed, 0);
}

TEST_F(RouterSocketTest, ReceivingGoesOnAfterAReceiveError) {
  // A port nobody listens on: the request comes back as "port unreachable".
  uint16_t deadPort = 0;
  {
    LocalUdpRouter gone;
    deadPort = gone.Port();
  }
  Router::ReportIcmpErrorsForTesting();
  Router::SetResolverForTesting([deadPort] { return std::vector<IPv4Endpoint>{{0x7F000001, deadPort}}; });
  Answers& failed = NewAnswers();
  Router::RequestVersion(failed.Callback());
  ASSERT_TRUE(LocalUdpRouter::WaitFor([] { return Router::GetReceiveErrorCountForTesting() > 0; }));
  for (int send = 0; send < 5; ++send) ExpireWindow();
  ASSERT_TRUE(failed.WaitFor(1));
  EXPECT_EQ(failed.Calls()[0].info.failed, 1);

  LocalUdpRouter router;
  Router::ResetEndpointsForTesting();
  UseRouters({&router});
  Answers& answers = NewAnswers();
  Router::RequestVersion(answers.Callback());
  ASSERT_TRUE(answers.WaitFor(1));
  EXPECT_EQ(answers.Calls()[0].info.failed, 0);
}

TEST_F(RouterSocketTest, NoRouterAddressFailsAtOnceWithoutSending) {
  Router::SetResolverForTesting([] { return std::vector<IPv4Endpoint>{}; });
  Answers& answers = NewAnswers();
  Router::RequestVersion(answers.Callback());
  ASSERT_TRUE(answers.WaitFor(1));
  EXPECT_EQ(answers.Calls()[0].info.failed, 1);
  EXPECT_EQ(TimerQueue::GetCountForTesting(), 0u);
}

TEST_F(RouterSocketTest, ShutdownEndsQueriesInFlightAndTheConnectorStartsAgain) {
  LocalUdpRouter router({"--mode", "silent"});
  UseRouters({&router});
  Answers& answers = NewAnswers();
  Router::RequestVersion(answers.Callback());
  ASSERT_TRUE(router.WaitForRequests(1));
  Flush();
  Router::Shutdown();
  EXPECT_EQ(Router::GetLocalPortForTesting(), 0);
  Router::Shutdown();  // a second one is harmless

  // A time-out after Shutdown resends into a closed socket: nothing goes out.
  ExpireWindow();
  Router::RequestVersion(answers.Callback());  // dropped: no pool any more
  Flush();
  EXPECT_EQ(router.Requests().size(), 1u);
  EXPECT_EQ(answers.Count(), 0u);

  Router::Init(*pool_);
  EXPECT_NE(Router::GetLocalPortForTesting(), 0);
  router.Command("mode normal");
  Router::ResetEndpointsForTesting();
  Router::RequestVersion(answers.Callback(7));
  ASSERT_TRUE(answers.WaitFor(1));
  EXPECT_EQ(answers.Calls()[0].id, 7);
}

TEST_F(RouterSocketTest, QueriesFromManyThreadsAreAllAnswered) {
  LocalUdpRouter router;
  UseRouters({&router});
  Answers& answers = NewAnswers();
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) Router::RequestVersion(answers.Callback(t * kEach + i));
    });
  }
  for (auto& thread : threads) thread.join();
  // One answer serves every query waiting on the router, so some hear more than one.
  ASSERT_TRUE(LocalUdpRouter::WaitFor([&] {
    std::vector<bool> seen(kThreads * kEach);
    for (const auto& call : answers.Calls()) seen[static_cast<size_t>(call.id)] = true;
    return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; });
  }));
  for (const auto& call : answers.Calls()) EXPECT_EQ(call.info.failed, 0);
}

}  // namespace
