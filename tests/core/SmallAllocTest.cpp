// SmallAllocTest.cpp: size classes, alignment, reuse, large blocks and the
// out-of-memory stop of the small-block allocator.
#include "core/SmallAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

struct alignas(16) Vec4 {
  float v[4];
};

TEST(SmallAllocTest, EverySizeIsAlignedAndKeepsItsSize) {
  std::vector<void*> blocks;
  for (size_t size = 0; size <= 1100; ++size) {
    void* p = SmallAlloc(31, size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    EXPECT_EQ(SmallAllocRequestedSize(p), size);
    if (size >= sizeof(Vec4)) {
      // A store the compiler may make with an aligned vector instruction.
      Vec4* vec = new (p) Vec4{{1, 2, 3, 4}};
      EXPECT_EQ(vec->v[3], 4.0f);
    }
    blocks.push_back(p);
  }
  for (void* p : blocks) SmallFree(31, p);
}

TEST(SmallAllocTest, LiveBlocksDoNotOverlap) {
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (int round = 0; round < 3; ++round) {
    for (size_t size = 0; size <= 600; size += 7) {
      auto* p = static_cast<unsigned char*>(SmallAlloc(5, size));
      std::memset(p, static_cast<int>(blocks.size() & 0xff), size);
      blocks.emplace_back(p, size);
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto [p, size] = blocks[i];
    for (size_t j = 0; j < size; ++j) ASSERT_EQ(p[j], i & 0xff) << "block " << i;
    EXPECT_EQ(SmallAllocRequestedSize(p), size);
  }
  for (const auto& [p, size] : blocks) SmallFree(5, p);
}

TEST(SmallAllocTest, BinsAndClassBoundaries) {
  struct Case {
    size_t size;
    size_t bin;
  };
  // With the 16-byte header, size 0 alone fills the 16-byte class.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{16, 1}, Case{17, 2}, Case{32, 2},
                       Case{480, 30}, Case{481, 31}, Case{496, 31}}) {
    EXPECT_EQ(SmallAllocBinOf(c.size), c.bin) << c.size;
  }
}

TEST(SmallAllocTest, FirstAllocationCarvesTwentyBlocks) {
  // Empty the bin first, wherever earlier tests left it.
  std::vector<void*> drained;
  while (SmallAllocBinDepthForTesting(31) != 0) drained.push_back(SmallAlloc(31, 490));
  const uint64_t before = SmallAllocChunkTotal();
  void* p = SmallAlloc(31, 496);
  EXPECT_EQ(SmallAllocBinDepthForTesting(31), 19u);
  EXPECT_LE(SmallAllocChunkTotal() - before, kSmallAllocChunkBytes);
  // 497 bytes no longer fit a bin: the heap serves them.
  void* large = SmallAlloc(31, 497);
  EXPECT_EQ(SmallAllocBinDepthForTesting(31), 19u);
  SmallFree(31, large);
  SmallFree(31, p);
  EXPECT_EQ(SmallAllocBinDepthForTesting(31), 20u);
  for (void* d : drained) SmallFree(31, d);
}

TEST(SmallAllocTest, FreedBlockIsReusedLastInFirstOut) {
  void* a = SmallAlloc(1, 40);
  void* b = SmallAlloc(1, 40);
  SmallFree(1, a);
  SmallFree(1, b);
  // Same class, other size: still the same bin.
  EXPECT_EQ(SmallAlloc(1, 33), b);
  EXPECT_EQ(SmallAlloc(1, 48), a);
  EXPECT_EQ(SmallAllocRequestedSize(b), 33u);
  SmallFree(1, a);
  SmallFree(1, b);
  // Size 0 is a real block of the smallest class.
  void* zero = SmallAlloc(1, 0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(SmallAllocRequestedSize(zero), 0u);
  SmallFree(1, zero);
  EXPECT_EQ(SmallAlloc(1, 0), zero);
  SmallFree(1, zero);
  SmallFree(1, nullptr);
}

// Blocks a thread freed wait in its own stack; when the thread ends they go
// back to the shared bin, where another thread finds every one of them.
TEST(SmallAllocTest, AnEndingThreadGivesItsBlocksBack) {
  constexpr size_t kSize = 200;
  std::vector<void*> freedThere;
  std::thread([&] {
    for (int i = 0; i < 20; ++i) freedThere.push_back(SmallAlloc(4, kSize));
    for (void* p : freedThere) SmallFree(4, p);
  }).join();
  const size_t bin = SmallAllocBinOf(kSize);
  const size_t depth = SmallAllocBinDepthForTesting(bin);
  ASSERT_GE(depth, freedThere.size());
  std::vector<void*> taken;
  for (size_t i = 0; i < depth; ++i) taken.push_back(SmallAlloc(4, kSize));
  for (void* p : freedThere) EXPECT_NE(std::find(taken.begin(), taken.end(), p), taken.end()) << p;
  for (void* p : taken) SmallFree(4, p);
}

TEST(SmallAllocTest, LargeBlocksComeFromTheHeap) {
  const uint64_t before = SmallAllocChunkTotal();
  for (size_t size : {size_t{497}, size_t{4096}, size_t{1} << 20, size_t{3} << 20}) {
    auto* p = static_cast<unsigned char*>(SmallAlloc(9, size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(SmallAllocRequestedSize(p), size);
    // The whole block is writable (AddressSanitizer watches heap blocks).
    std::memset(p, 0xa5, size);
    EXPECT_EQ(p[size - 1], 0xa5);
    SmallFree(9, p);
  }
  EXPECT_EQ(SmallAllocChunkTotal(), before);
}

TEST(SmallAllocTest, ManySmallBlocksSpanSeveralChunks) {
  // More than one chunk of 496-byte blocks, so the carver moves on to new
  // chunks and regions of old ones.
  std::vector<void*> blocks;
  const uint64_t before = SmallAllocChunkTotal();
  for (int i = 0; i < 3000; ++i) blocks.push_back(SmallAlloc(2, 481 + static_cast<size_t>(i % 16)));
  EXPECT_GE(SmallAllocChunkTotal() - before, 2 * kSmallAllocChunkBytes);
  for (void* p : blocks) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    SmallFree(2, p);
  }
}

Kel::Test::ChildResult Oom(const std::vector<std::string>& args) {
  std::vector<std::string> all{"small_alloc_oom"};
  all.insert(all.end(), args.begin(), args.end());
  return Kel::Test::RunScenario(all);
}

TEST(SmallAllocTest, ExhaustedMemoryIsAFatalStopWithTagSizeAndTotal) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::string chunk = std::to_string(kSmallAllocChunkBytes);
  const Case cases[] = {
      // No chunk could be had for the first small block.
      {{"31", "0"}, "31 0 0"},
      {{"7", "100"}, "7 100 0"},
      // A large block after one chunk was taken.
      {{"31", "1000", "--warm"}, "31 1000 " + chunk},
      {{"12", "497", "--warm"}, "12 497 " + chunk},
      // A size that would wrap with the header is refused outright.
      {{"3", std::to_string(SIZE_MAX - 8), "--no-fail"}, "3 " + std::to_string(SIZE_MAX - 8) + " 0"},
  };
  for (const Case& c : cases) {
#if !defined(KEL_SYSTEM_ALLOCATOR)
    // The helper's own operator new has taken chunks before the scenario
    // runs, and a small request may find a free block: only a large request
    // is sure to reach the failing heap, after an unknown chunk total.
    if (std::stoull(c.args[1]) <= kSmallAllocMaxSmall) continue;
    const std::string line = c.line.substr(0, c.line.rfind(' ') + 1);
    Kel::Test::ChildResult r = Oom(c.args);
    EXPECT_TRUE(r.signaled) << r.err;
    EXPECT_EQ(r.signal, SIGTRAP);
    ASSERT_EQ(r.out.rfind("CrashInfo=" + line, 0), 0u) << r.out;
    const std::string total = r.out.substr(10 + line.size());
    EXPECT_EQ(std::stoull(total) % kSmallAllocChunkBytes, 0u) << r.out;
#else
    Kel::Test::ChildResult r = Oom(c.args);
    EXPECT_TRUE(r.signaled) << r.err;
    EXPECT_EQ(r.signal, SIGTRAP);
    EXPECT_EQ(r.out, "CrashInfo=" + c.line + "\r\n");
#endif
  }
}

TEST(SmallAllocTest, FreeingAForeignPointerTraps) {
  Kel::Test::ChildResult r = Kel::Test::RunScenario({"small_alloc_bad_free"});
  EXPECT_TRUE(r.signaled) << r.err;
  EXPECT_EQ(r.signal, SIGTRAP);
}

}  // namespace
