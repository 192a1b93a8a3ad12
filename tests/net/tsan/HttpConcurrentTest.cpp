// One-shot requests from several threads at once: each thread gets its own
// bytes, and an abort check set on one thread stops only that thread's request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/KelURI.h"
#include "net/HttpRequest.h"
#include "net/HttpSession.h"
#include "platform/HttpConnection.h"
#include "platform/LastError.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(HttpConcurrentTest, ThreadsRequestAtOnceAndAbortOnlyTheirOwn) {
  Kel::Test::TempDir root;
  constexpr int kThreads = 4;
  for (int t = 0; t < kThreads; ++t) {
    Kel::Test::WriteFileBytes(root.Path() / ("f" + std::to_string(t)), std::string(20000 + t, static_cast<char>('a' + t)));
  }
  Kel::Test::LocalHttpServer server(root.Path());

  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const KelURI url(server.Url("/f" + std::to_string(t)), true);
      for (int i = 0; i < 5; ++i) {
        std::string body;
        bool sent = false;
        if (HttpGetString(url, body, sent) && body == std::string(20000 + t, static_cast<char>('a' + t))) ++good[t];
      }
    });
  }
  // Meanwhile this thread's own request is aborted by its own check.
  uint32_t abortedWith = 0;
  {
    Kel::Sys::ScopedHttpAbortCheck check([] { return true; });
    std::string body;
    bool sent = false;
    EXPECT_FALSE(HttpGetString(KelURI(server.Url("/f0?_fault=stall_before:20"), true), body, sent));
    abortedWith = Kel::Sys::GetLastError();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(abortedWith, Kel::Sys::kInternetOperationCancelled);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], 5) << "thread " << t;
}

}  // namespace

namespace {

// Restores the process-wide limit when a test ends.
class ScopedConnectionLimit {
 public:
  explicit ScopedConnectionLimit(uint32_t count) : old_(Kel::Sys::HttpConnection::GetMaxConnectionsPerServer()) {
    Kel::Sys::HttpConnection::SetMaxConnectionsPerServer(count);
  }
  ~ScopedConnectionLimit() { Kel::Sys::HttpConnection::SetMaxConnectionsPerServer(old_); }
  ScopedConnectionLimit(const ScopedConnectionLimit&) = delete;
  ScopedConnectionLimit& operator=(const ScopedConnectionLimit&) = delete;

 private:
  uint32_t old_;
};

// Kept-open sessions of several threads against one server (as the download
// threads keep theirs): the server never sees more connections than the
// limit, and no thread waits for ever on a connection another one keeps idle.
// Without a limit each session has a connection of its own.
TEST(HttpConnectionLimitTest, SessionsOfAllThreadsShareAtMostTheLimit) {
  Kel::Test::TempDir root;
  Kel::Test::WriteFileBytes(root.Path() / "slow", std::string(3000, 's'));
  constexpr int kThreads = 5;
  constexpr int kRequests = 4;
  for (const uint32_t limit : {2u, 0u}) {
    SCOPED_TRACE(limit);
    Kel::Test::LocalHttpServer server(root.Path(), {"--fault", "/slow=stall_before:0.1"});
    ScopedConnectionLimit scoped(limit);
    std::atomic<int> good{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        HttpSession session;
        if (!session.Open() || !session.Connect("127.0.0.1", server.Port(), "", "")) return;
        for (int i = 0; i < kRequests; ++i) {
          std::string body;
          if (session.OpenRequest("GET", "/slow", "", "") && session.Send("", HttpRequestDesc()) &&
              session.ReadBody(StringWriterCallback(body)) && session.IsSuccess() && body.size() == 3000) {
            ++good;
          }
          session.CloseRequest();
        }
        // Closed sessions give their connections up; all stay open until
        // every thread is done, so that each connection the server saw was
        // one of those kept at the same time.
        ++finished;
        for (int i = 0; i < 3000 && finished.load() < kThreads; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kRequests);
    std::set<int> connections;
    for (const auto& request : server.Requests()) connections.insert(request.conn);
    if (limit != 0) {
      EXPECT_LE(connections.size(), limit);
    } else {
      EXPECT_EQ(connections.size(), static_cast<size_t>(kThreads));
    }
  }
}

// One-shot requests wait for a free connection; a waiting request still
// hears its thread's abort check, and one whose connect time-out passes
// while it waits fails with the time-out.
TEST(HttpConnectionLimitTest, WaitingRequestsSucceedOrEndByAbortOrTimeOut) {
  Kel::Test::TempDir root;
  Kel::Test::WriteFileBytes(root.Path() / "slow", std::string(100, 's'));
  Kel::Test::WriteFileBytes(root.Path() / "held", std::string(100, 'h'));
  Kel::Test::LocalHttpServer server(root.Path(), {"--fault", "/slow=stall_before:0.05", "--fault", "/held=stall_before:3"});
  ScopedConnectionLimit scoped(1);

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        std::string body;
        bool sent = false;
        if (HttpGetString(KelURI(server.Url("/slow"), true), body, sent) && body.size() == 100) ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 12);

  // The one connection is held by a slow answer meanwhile.
  std::thread holder([&] {
    std::string body;
    bool sent = false;
    HttpGetString(KelURI(server.Url("/held"), true), body, sent);
  });
  for (int i = 0; i < 300 && server.Requests().size() < 13; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::atomic<int> asked{0};
    Kel::Sys::ScopedHttpAbortCheck check([&] { return ++asked > 2; });
    std::string body;
    bool sent = false;
    EXPECT_FALSE(HttpGetString(KelURI(server.Url("/slow"), true), body, sent));
    EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kInternetOperationCancelled);
    EXPECT_FALSE(sent);
  }
  {
    HttpRequestDesc quick;
    quick.timeoutMs = 200;
    std::string body;
    bool sent = false;
    EXPECT_FALSE(HttpGetString(KelURI(server.Url("/slow"), true), body, sent, quick));
    EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kInternetTimeout);
  }
  holder.join();
  EXPECT_EQ(server.Requests().size(), 13u);
}

}  // namespace
