// The server list, the current server and the connection pool used by many
// threads at once: loading raced by first callers (one fetch), switches and
// clears while others acquire and fetch, each thread keeping its own
// connection until a switch drops it.
#include "net/DownloadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "core/Crc32.h"
#include "core/Exception.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

namespace DM = Kel::DownloadManager;
using Kel::Test::LocalHttpServer;
using Kel::Test::TempDir;
namespace fs = std::filesystem;

class DownloadManagerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with a fresh option store and download manager state, so no server list or
    // connection is left over from an earlier test.
    SetSiteNameForTesting("pro01");
    ReplaceOptionStore(std::make_unique<OptionStore>());
    DM::ResetForTesting();
    fs::create_directories(files_.Path() / "upd");
    fs::create_directories(files_.Path() / "dynamic_content");
    // 30000 bytes is the size and the content that FetchContentFile is given along with its CRC.
    content_ = std::string(30000, 'k');
    Kel::Test::WriteFileBytes(files_.Path() / "dynamic_content" / "c.bin", content_);
  }
  void TearDown() override {
    DM::ResetForTesting();
    ReplaceOptionStore(std::make_unique<OptionStore>());
  }

  TempDir registry_;
  // Declared after registry_ so that the directory exists when its path is read here, and
  // destroyed before it.
  Kel::Test::ScopedEnv registryEnv_{"KEL_REGISTRY_DIR", registry_.Str()};
  TempDir files_;
  std::string content_;
};

TEST_F(DownloadManagerThreadsTest, RacingUsersShareOneListAndKeepTheirConnections) {
  LocalHttpServer server(files_.Path());
  // Three names for the same server, so that every switch still fetches.
  const std::string mirror = server.Url("/");
  Kel::Test::WriteFileBytes(files_.Path() / "upd" / "download_servers.xml",
                            "<s><downloadServer>" + mirror + "</downloadServer><downloadServer>" + mirror +
                                "a/</downloadServer><downloadServer>" + mirror + "b/</downloadServer></s>");
  ApplyOptionOverrides({"web.update.url=" + server.Url("/upd/"), "web.download.url=http://127.0.0.1:9/",
                        "download.password=pw"});
  // The CRC and the size passed to FetchContentFile describe the expected file content.
  const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(content_.data()), content_.size());

  constexpr int kThreads = 6;
  std::atomic<int> fetched{0};
  std::atomic<int> failures{0};
  std::atomic<int> foreignUrls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread asks for the list at once, so they race to load it; the request log later
      // shows a single fetch of download_servers.xml.
      EXPECT_EQ(DM::GetServers().size(), 3u);
      for (int i = 0; i < 8; ++i) {
        const std::string url = DM::AcquireConnection()->GetUrl();
        if (url != mirror && url != mirror + "a/" && url != mirror + "b/") ++foreignUrls;
        try {
          if (DM::FetchContentFile("c.bin", 30000, crc, {})->GetSize() == 30000u) ++fetched;
        } catch (const Kel::NetworkException&) {
          ++failures;
        }
        if (t == 0 && i % 2 == 0) {
          // When NextServer returns false, ResetServer goes back to the start, so thread 0 keeps
          // switching through the list.
          if (!DM::NextServer()) DM::ResetServer();
        } else if (t == 1) {
          // Thread 1 drops all pooled connections after each fetch, while the other threads are
          // acquiring and fetching.
          DM::ClearConnections();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 6 threads x 8 fetches: every fetch must return 30000 bytes, whatever switches or clears ran at
  // the same time.
  EXPECT_EQ(fetched.load(), kThreads * 8);
  EXPECT_EQ(foreignUrls.load(), 0);
  int listFetches = 0;
  for (const auto& request : server.Requests()) listFetches += request.path == "/upd/download_servers.xml" ? 1 : 0;
  EXPECT_EQ(listFetches, 1);
}

TEST_F(DownloadManagerThreadsTest, ThreadsGetDistinctConnections) {
  LocalHttpServer server(files_.Path());
  Kel::Test::WriteFileBytes(files_.Path() / "upd" / "download_servers.xml",
                            "<s><downloadServer>" + server.Url("/") + "</downloadServer></s>");
  ApplyOptionOverrides({"web.update.url=" + server.Url("/upd/"), "download.password=pw"});
  // Loaded before the threads start, so here only connections are raced and not list loading.
  DM::LoadServers();
  constexpr int kThreads = 4;
  // Each thread writes only its own slot; keeping the shared_ptrs alive means two threads cannot
  // get the same address through reuse of freed memory.
  std::vector<std::shared_ptr<DM::HttpConnection>> connections(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&connections, t, this] {
      connections[t] = DM::AcquireConnection();
      // A second acquire on the same thread must return the same connection.
      EXPECT_EQ(DM::AcquireConnection(), connections[t]);
      const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(content_.data()), content_.size());
      for (int i = 0; i < 2; ++i) EXPECT_NO_THROW(DM::FetchContentFile("c.bin", 30000, crc, {}));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<DM::HttpConnection*> distinct;
  for (const auto& c : connections) distinct.insert(c.get());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  // On the wire too: one kept-alive socket per thread, two requests on each.
  std::map<int, int> perSocket;
  for (const auto& request : server.Requests()) {
    if (request.path == "/dynamic_content/c.bin") ++perSocket[request.conn];
  }
  // Four distinct conn values, each with exactly two c.bin requests, show each thread kept one
  // keep-alive socket for both of its fetches.
  EXPECT_EQ(perSocket.size(), static_cast<size_t>(kThreads));
  for (const auto& [conn, count] : perSocket) EXPECT_EQ(count, 2) << "socket " << conn;
}

}  // namespace
