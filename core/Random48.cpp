#include "core/Random48.h"

#include <chrono>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

constexpr std::array<Random48::Jump, 256> MakeJumpTable() {
  std::array<Random48::Jump, 256> table{};
  table[0] = {1, 0};
  for (size_t k = 1; k < table.size(); ++k) {
    // a^k = a^(k-1) * a; c(1 + ... + a^(k-1)) = C[k-1] * a + c; unsigned wrap is mod 2^64.
    table[k].A = table[k - 1].A * Random48::kMultiplier;
    table[k].C = table[k - 1].C * Random48::kMultiplier + Random48::kIncrement;
  }
  return table;
}

constexpr std::array<Random48::Jump, 256> kJumpTable = MakeJumpTable();

static_assert(kJumpTable[1].A == Random48::kMultiplier && kJumpTable[1].C == 11);

constexpr uint64_t kLow48 = (uint64_t{1} << 48) - 1;

uint16_t CycleCounterLow16() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<uint16_t>(__rdtsc());
#else
  return static_cast<uint16_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
#endif
}

uint16_t TickCountLow16() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint16_t>(ms.count());
}

uint16_t TimeLow16() { return static_cast<uint16_t>(std::time(nullptr)); }

}  // namespace

void Random48::BuildJumpTables() {}

const Random48::Jump& Random48::GetJump(uint8_t steps) { return kJumpTable[steps]; }

Random48::Random48(uint64_t state) : state_(state) {}

Random48::Random48(uint16_t word0, uint16_t word1, uint16_t word2)
    : state_(uint64_t{word0} | (uint64_t{word1} << 16) | (uint64_t{word2} << 32)) {}

double Random48::NextDouble(uint8_t steps) {
  const Jump& jump = kJumpTable[steps];
  uint64_t current = state_.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = jump.A * current + jump.C;
  } while (!state_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  // Exact: 48 bits fit the 52-bit mantissa, and the scale is a power of two.
  return static_cast<double>(next & kLow48) * 0x1p-48;
}

uint32_t Random48::NextU32() {
  // Through the double on purpose: the integer shortcut rounds differently
  // when the product lies just below a whole number.
  return static_cast<uint32_t>(NextDouble(1) * 4294967295.0);
}

Random48& Random48::Global() {
  static Random48 generator(CycleCounterLow16(), TickCountLow16(), TimeLow16());
  return generator;
}
