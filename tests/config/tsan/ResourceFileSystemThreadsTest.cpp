// Resource requests on several threads while providers and mounts are added:
// each thread keeps its own active path and confinement.
#include "config/ResourceFileSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Rfs = Kel::ResourceFileSystem;

// Answers for paths that name its identity, and checks that the calling
// thread's active path is the request being served.
class CheckingProvider : public Rfs::IProvider {
 public:
  explicit CheckingProvider(std::string identity) : identity_(std::move(identity)) {}
  bool Load(const std::string& path, void*) override {
    ++calls;
    const auto active = Rfs::GetCurrentActivePath();
    if (!active || active->path != "$r/" + path) ++wrongActivePath;
    return path.rfind(identity_ + "/", 0) == 0;
  }
  std::string GetIdentity() const override { return identity_; }

  std::atomic<int> calls{0};
  std::atomic<int> wrongActivePath{0};

 private:
  std::string identity_;
};

TEST(ResourceFileSystemThreadsTest, ConcurrentRequestsWhileRegistering) {
  Rfs::ResetForTesting();
  constexpr int kThreads = 4;
  constexpr int kRequests = 300;
  std::vector<std::shared_ptr<CheckingProvider>> providers;
  for (int t = 0; t < kThreads; ++t)
    providers.push_back(std::make_shared<CheckingProvider>("m" + std::to_string(t)));

  std::atomic<int> loadedOutsideMount{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string mount = "m" + std::to_string(t);
      for (int i = 0; i < kRequests; ++i) {
        const bool confined = i % 2 == 1;
        std::optional<Rfs::ScopedActivePath> scope;
        if (confined) scope.emplace(Rfs::ActivePath{"$r/" + mount, mount});
        // A confined thread asks for another thread's file too: only its own
        // mount's provider may be asked, so that one never loads.
        const std::string other = "m" + std::to_string((t + 1) % kThreads);
        Rfs::GetXMLParserImpl().LoadFile(mount + "/f" + std::to_string(i), nullptr);
        if (confined && Rfs::GetXMLParserImpl().LoadFile(other + "/f", nullptr))
          ++loadedOutsideMount;
      }
    });
  }
  for (int t = 0; t < kThreads; ++t) {
    Rfs::RegisterProvider(providers[static_cast<size_t>(t)]);
    Rfs::AddMount("m" + std::to_string(t));
    std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(loadedOutsideMount, 0);
  for (const auto& provider : providers) EXPECT_EQ(provider->wrongActivePath, 0);
  // Once everything is registered, every thread's own files load.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(Rfs::GetXMLParserImpl().LoadFile("m" + std::to_string(t) + "/last", nullptr));
  Rfs::ResetForTesting();
}

}  // namespace
