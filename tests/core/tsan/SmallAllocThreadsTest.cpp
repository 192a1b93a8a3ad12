// SmallAllocThreadsTest.cpp: many threads allocating, and freeing blocks that
// other threads allocated, with no lock around the allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/SmallAlloc.h"

namespace {

// One live block, kept so that whichever thread frees it can check that no other allocation wrote
// into it.
struct Handed {
  unsigned char* p;
  size_t size;
  unsigned char fill;
};

// Every byte must still hold the fill value, and the allocator's own record of the size must match
// the size asked for. A block of size 0 is checked only through the size.
bool Intact(const Handed& h) {
  for (size_t i = 0; i < h.size; ++i) {
    if (h.p[i] != h.fill) return false;
  }
  return SmallAllocRequestedSize(h.p) == h.size;
}

TEST(SmallAllocThreadsTest, BlocksCrossThreadsIntact) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  std::mutex mutex;
  std::vector<Handed> shared;  // blocks waiting to be freed by another thread
  std::atomic<int> damaged{0};

  auto worker = [&](int id) {
    uint32_t seed = 12345u + static_cast<uint32_t>(id);
    std::vector<Handed> own;
    for (int round = 0; round < kRounds; ++round) {
      // A per-thread linear congruential step, so each thread gets its own reproducible size
      // sequence. The low 8 bits are dropped, and % 600 gives sizes 0 to 599.
      seed = seed * 1103515245u + 12345u;
      const size_t size = (seed >> 8) % 600;  // small and large
      // The fill wraps modulo 256, so neighbouring rounds and threads mostly write different
      // bytes.
      const auto fill = static_cast<unsigned char>(id * 31 + round);
      auto* p = static_cast<unsigned char*>(SmallAlloc(static_cast<uint32_t>(id), size));
      // Any block not on a 16-byte boundary counts as damage.
      if (reinterpret_cast<uintptr_t>(p) % 16 != 0) damaged.fetch_add(1);
      std::memset(p, fill, size);
      Handed h{p, size, fill};
      // Even rounds hand the block to the shared list, where any thread may free it. Odd rounds
      // keep it for this thread.
      if (round % 2 == 0) {
        std::lock_guard<std::mutex> lock(mutex);
        shared.push_back(h);
      } else {
        own.push_back(h);
      }
      // This caps own at 16 blocks, freeing the oldest first.
      if (own.size() > 16) {
        if (!Intact(own.front())) damaged.fetch_add(1);
        SmallFree(static_cast<uint32_t>(id), own.front().p);
        own.erase(own.begin());
      }
      Handed other{nullptr, 0, 0};
      {
        std::lock_guard<std::mutex> lock(mutex);
        // A block is taken only once more than 32 are waiting. That keeps blocks alive across
        // other threads' allocations, and the leftovers are freed after the join under id 0, which
        // is not the thread that allocated most of them.
        if (shared.size() > 32) {
          other = shared.front();
          shared.erase(shared.begin());
        }
      }
      if (other.p != nullptr) {
        if (!Intact(other)) damaged.fetch_add(1);
        SmallFree(static_cast<uint32_t>(id), other.p);
      }
    }
    for (const Handed& h : own) {
      if (!Intact(h)) damaged.fetch_add(1);
      SmallFree(static_cast<uint32_t>(id), h.p);
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  for (std::thread& t : threads) t.join();
  for (const Handed& h : shared) {
    if (!Intact(h)) damaged.fetch_add(1);
    SmallFree(0, h.p);
  }
  EXPECT_EQ(damaged.load(), 0);
}

}  // namespace
