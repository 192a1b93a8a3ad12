// Draws from one generator on several threads: none is lost or repeated.
#include "core/Random48.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(Random48ThreadsTest, ConcurrentDrawsFollowTheSingleThreadedSequence) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 5000;
  const uint64_t seed = 0x1234ABCD330EULL;

  Random48 shared(seed);
  std::vector<std::vector<uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value so each thread appends only to its own slot of drawn; the outer
    // vector is sized before any thread starts and never resized, so the generator is the only
    // object the threads share.
    threads.emplace_back([&, t] {
      drawn[t].reserve(kDraws);
      for (int n = 0; n < kDraws; ++n) {
        // An exact double of 48 bits: scaling back gives X48.
        drawn[t].push_back(static_cast<uint64_t>(shared.NextDouble(1) * 0x1p48));
      }
    });
  }
  for (auto& th : threads) th.join();

  std::vector<uint64_t> all;
  for (const auto& v : drawn) all.insert(all.end(), v.begin(), v.end());
  std::vector<uint64_t> expected;
  Random48 alone(seed);
  for (int n = 0; n < kThreads * kDraws; ++n) {
    expected.push_back(static_cast<uint64_t>(alone.NextDouble(1) * 0x1p48));
  }
  // Sorting both sides compares them as multisets, because the interleaving of threads decides
  // which thread gets which value. Equal multisets mean no step of the sequence was skipped or
  // handed out twice.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  // Both generators have taken kThreads * kDraws = 20000 steps, so their states must match too.
  EXPECT_EQ(shared.GetState(), alone.GetState());
}

TEST(Random48ThreadsTest, GlobalGeneratorFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int n = 0; n < 1000; ++n) {
        const uint32_t v = Random48::Global().NextU32();
        // An ASSERT inside the lambda returns only from the lambda, not from the test, so a
        // failing thread stops its own loop while the others go on.
        ASSERT_LE(v, 4294967294u);
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
