// Threads of one process writing the registry at once exclude each other
// through the file lock, as separate processes do.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

// The store is pointed at two files in a temporary folder. Four threads each write 25 names of the
// form t<thread>_<index>, which never collide, so all 100 must be listed at the end.
TEST(RegistryStoreThreadsTest, ConcurrentWritersInOneProcessLoseNothing) {
  Kel::Test::TempDir dir;
  RegistryStore::SetFilesForTesting(dir.Str() + "/user.ini", dir.Str() + "/machine.ini");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        // A kRegSz value is written as the name followed by one NUL byte.
        EXPECT_TRUE(RegistryStore::SetValue(RegistryRoot::CurrentUser, "SOFTWARE\\T", name,
                                            kRegSz, name + std::string(1, '\0')));
        RegistryValue read;
        EXPECT_TRUE(RegistryStore::QueryValue(RegistryRoot::CurrentUser, "SOFTWARE\\T", name,
                                              read));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> names;
  ASSERT_TRUE(RegistryStore::EnumValueNames(RegistryRoot::CurrentUser, "SOFTWARE\\T", names));
  // A write lost between threads would show here as fewer than kThreads * kPerThread names.
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kPerThread));
  RegistryStore::SetFilesForTesting("", "");
}

}  // namespace
}  // namespace Kel::Sys
