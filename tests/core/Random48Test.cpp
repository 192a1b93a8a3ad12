// The 48-bit generator against glibc's erand48 and an independent Python model.
#include "core/Random48.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// States are compared only through this mask, the 48 bits that erand48 keeps.
constexpr uint64_t kLow48 = (uint64_t{1} << 48) - 1;

// Copying the bytes makes the comparison exact to the bit, so encodings such as +0 and -0 are told
// apart.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

std::vector<uint64_t> ReadNumbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<uint64_t> out;
  uint64_t v;
  while (in >> v) out.push_back(v);
  return out;
}

// erand48 keeps its state in three 16-bit words, low word first, and changes them in place; they
// are put back together after each step to compare with GetState.
TEST(Random48Test, SingleStepsEqualErand48BitForBit) {
  const uint16_t seeds[][3] = {
      {0x330E, 0xABCD, 0x1234}, {0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, {1, 0, 0}, {0xBEEF, 0x0042, 0x8000},
  };
  for (const auto& seed : seeds) {
    SCOPED_TRACE(::testing::Message() << std::hex << seed[0] << " " << seed[1] << " " << seed[2]);
    unsigned short xsubi[3] = {seed[0], seed[1], seed[2]};
    Random48 ours(seed[0], seed[1], seed[2]);
    for (int n = 0; n < 2000; ++n) {
      const double theirs = erand48(xsubi);
      const double mine = ours.NextDouble(1);
      ASSERT_EQ(Bits(mine), Bits(theirs)) << "step " << n;
      const uint64_t x = uint64_t{xsubi[0]} | (uint64_t{xsubi[1]} << 16) | (uint64_t{xsubi[2]} << 32);
      ASSERT_EQ(ours.GetState() & kLow48, x) << "step " << n;
    }
  }
}

// Jump k is the map x -> A x + C that equals k single steps modulo 2^64, with A = a^k and C = c(1
// + a + ... + a^(k-1)); for k = 0 that gives A = 1 and C = 0.
TEST(Random48Test, JumpTableEqualsIndependentModel) {
  const std::string out = Kel::Test::RunPython(R"(
a, c, M = 0x5DEECE66D, 11, 2**64
for k in range(256):
    A = pow(a, k, M)
    C = c * sum(pow(a, e, M) for e in range(k)) % M
    print(A, C)
)");
  const std::vector<uint64_t> values = ReadNumbers(out);
  ASSERT_EQ(values.size(), 512u);
  // The tables are built before GetJump is read.
  Random48::BuildJumpTables();
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(Random48::GetJump(static_cast<uint8_t>(k)).A, values[2 * k]) << "k=" << k;
    EXPECT_EQ(Random48::GetJump(static_cast<uint8_t>(k)).C, values[2 * k + 1]) << "k=" << k;
  }
  // Entry 255 is also pinned by value, so the last row is checked without relying on the model.
  EXPECT_EQ(Random48::GetJump(255).A, 0xD5D5BA03E6B2C765ULL);
  EXPECT_EQ(Random48::GetJump(255).C, 0x8493A97D54E427A9ULL);
}

// NextDouble(k) takes k steps at once through the jump table and returns the double of the final
// state; for every k up to 255 this must match k single steps bit for bit.
TEST(Random48Test, MultiStepDrawEqualsSingleSteps) {
  const uint64_t seeds[] = {0, 0x1234ABCD330EULL, 0xFFFFFFFFFFFFULL, 0xE7219B70FE35ULL};
  for (uint64_t seed : seeds) {
    for (int k = 0; k < 256; ++k) {
      Random48 jumped(seed);
      Random48 stepped(seed);
      // For k = 0 no step is taken, so the expected value is the seed's own low 48 bits times
      // 2^-48.
      double viaSteps = static_cast<double>(seed & kLow48) * 0x1p-48;
      for (int n = 0; n < k; ++n) viaSteps = stepped.NextDouble(1);
      const double viaJump = jumped.NextDouble(static_cast<uint8_t>(k));
      ASSERT_EQ(Bits(viaJump), Bits(viaSteps)) << "seed " << seed << " k " << k;
      ASSERT_EQ(jumped.GetState() & kLow48, stepped.GetState() & kLow48) << "seed " << seed << " k " << k;
    }
  }
  Random48 five(0x1234ABCD330EULL);
  five.NextDouble(5);
  EXPECT_EQ(five.GetState() & kLow48, 0x5195D97A8D15ULL);
}

TEST(Random48Test, KnownValuesFromZeroAndFromFixedSeed) {
  Random48 zero(0);
  // From state 0 one step gives 0 * a + 11 = 11, so the double is 11 / 2^48; NextU32 scales that
  // by 2^32 - 1 and truncates it to 0.
  EXPECT_EQ(zero.NextDouble(1), 11.0 / 281474976710656.0);
  EXPECT_EQ(Random48(0).NextU32(), 0u);

  Random48 g(0x330E, 0xABCD, 0x1234);
  const uint64_t states[] = {0x657EB7255101ULL, 0xD72A0C966378ULL, 0x5A743C062A23ULL};
  const double doubles[] = {0.39646477376027534, 0.8404853694114252, 0.3533360972452435};
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(g.NextDouble(1), doubles[n]) << n;
    EXPECT_EQ(g.GetState() & kLow48, states[n]) << n;
  }
  const uint32_t u32s[] = {1702803236u, 3609857173u, 1517566981u};
  Random48 h(0x330E, 0xABCD, 0x1234);
  for (uint32_t expected : u32s) EXPECT_EQ(h.NextU32(), expected);
}

// NextU32 scales through the double; Python floats are the same IEEE doubles,
// so the model's int(x / 2**48 * 4294967295.0) is the reference. The states
// include ones where an all-integer formula would be one too high.
TEST(Random48Test, NextU32FollowsTheDoubleFormula) {
  const std::string out = Kel::Test::RunPython(R"(
import random
a, c, M48 = 0x5DEECE66D, 11, 2**48
inv = pow(a, -1, M48)
rng = random.Random(20261212)
targets = [rng.randrange(M48) for _ in range(3000)]
# Next states whose exact product with 2^32-1 lies just below a whole number m:
# x = floor(m 2^48 / (2^32-1)) misses m by r / 2^48, r = m 2^16 mod (2^32-1).
for _ in range(3000):
    r = rng.randrange(1, 2**27)
    m = r * 2**16 % 4294967295
    targets.append(m * M48 // 4294967295)
differ = 0
for x in targets:
    seed = ((x - c) * inv) % M48
    value = int(x / 2**48 * 4294967295.0)
    if value != (x * 0xFFFFFFFF) >> 48: differ += 1
    print(seed, value)
print(differ)
)");
  std::vector<uint64_t> values = ReadNumbers(out);
  ASSERT_GT(values.size(), 2u);
  // The last number printed is the count of states where the double formula and the integer
  // formula give different results.
  const uint64_t differ = values.back();
  values.pop_back();
  EXPECT_GT(differ, 0u) << "the table must contain states where the formulas part";
  // Values alternate between a seed and its expected NextU32; the n + 1 bound skips a lone
  // trailing value.
  for (size_t n = 0; n + 1 < values.size(); n += 2) {
    ASSERT_EQ(Random48(values[n]).NextU32(), values[n + 1]) << "seed " << values[n];
  }
  // A state whose next product lies just below a whole number.
  Random48 boundary(0xE7219B70FE35ULL);
  EXPECT_EQ(boundary.NextU32(), 3667657307u);
  EXPECT_EQ(boundary.GetState() & kLow48, 0xDA9C025BDA9CULL);
}

TEST(Random48Test, ZeroStepsLeavesTheState) {
  Random48 g(0x1234ABCD330EULL);
  // NextDouble(0) returns the current state scaled by 2^-48 and leaves the full state unchanged,
  // not only its low 48 bits.
  EXPECT_EQ(g.NextDouble(0), static_cast<double>(0x1234ABCD330EULL) * 0x1p-48);
  EXPECT_EQ(g.GetState(), 0x1234ABCD330EULL);
}

TEST(Random48Test, GlobalGeneratorDraws) {
  Random48& g = Random48::Global();
  // Global returns the same object on each call.
  EXPECT_EQ(&g, &Random48::Global());
  const uint64_t before = g.GetState();
  const double d = g.NextDouble(1);
  EXPECT_GE(d, 0.0);
  EXPECT_LT(d, 1.0);
  // One step is the multiplier times the state plus 11, kept to 48 bits. The state is read right
  // before the draw, so earlier use of the global does not matter.
  EXPECT_EQ(g.GetState() & kLow48, (Random48::kMultiplier * before + 11) & kLow48);
}

}  // namespace
