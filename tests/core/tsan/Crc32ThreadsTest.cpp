// CRC-32 computed by several threads at once, the first use in the process
// included: the shared table must need no unguarded set-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/Crc32.h"

namespace {

TEST(Crc32ThreadsTest, ThreadsStartingTogetherAgree) {
  constexpr int kThreads = 8;
  std::string data(100000, '\0');
  // A pattern that does not repeat every few bytes, so wrong chunk handling would change the
  // result.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 7));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());

  // Threads count themselves ready and spin until go, so their first Crc32 calls overlap as
  // closely as possible.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<uint32_t> digits(kThreads), whole(kThreads), piecewise(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      // 0xCBF43926 is the standard CRC-32 check value for "123456789".
      digits[t] = Crc32(reinterpret_cast<const uint8_t*>("123456789"), 9);
      whole[t] = Crc32(bytes, data.size());
      // Starting the register at 0xFFFFFFFF and inverting at the end must equal the one-shot
      // Crc32; 37 does not divide 100000, so the last piece is 26 bytes through the min.
      uint32_t state = 0xFFFFFFFFu;
      for (size_t at = 0; at < data.size(); at += 37)
        Crc32Update(bytes + at, std::min<size_t>(37, data.size() - at), state);
      piecewise[t] = ~state;
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (std::thread& t : threads) t.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(digits[t], 0xCBF43926u);
    EXPECT_EQ(whole[t], whole[0]);
    EXPECT_EQ(piecewise[t], whole[0]);
  }
}

}  // namespace
