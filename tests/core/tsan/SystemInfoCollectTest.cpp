// The first Collect may come from several threads at once (the version tests
// collect on their own): every thread sees the finished facts.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/SystemInfo.h"

namespace {

TEST(SystemInfoCollectTest, ConcurrentFirstCollectsSeeOneCompleteResult) {
  std::vector<std::thread> threads;
  std::vector<std::string> names(6);
  std::vector<int> vista(6, -1);
  for (size_t i = 0; i < names.size(); ++i) {
    threads.emplace_back([&, i] {
      vista[i] = SystemInfo::IsVistaOrLater() ? 1 : 0;
      names[i] = SystemInfo::GetOsName();
      SystemInfo::RefreshMemoryStatus();
      (void)SystemInfo::GetSystemMemoryMB();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(vista[i], 1);
    EXPECT_EQ(names[i], names[0]);
    EXPECT_NE(names[i], "Windows Version");
  }
}

}  // namespace
