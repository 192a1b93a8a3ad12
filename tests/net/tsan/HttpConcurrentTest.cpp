// One-shot requests from several threads at once: each thread gets its own
// bytes, and an abort check set on one thread stops only that thread's request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/KelURI.h"
#include "net/HttpRequest.h"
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
