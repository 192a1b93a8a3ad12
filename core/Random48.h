// Random48.h: the program's 48-bit linear congruential generator.
//
// X(n+1) = (a * X(n) + c) mod 2^48 with a = 0x5DEECE66D and c = 11, the
// constants and double form of the classic 48-bit family, so a single step
// equals erand48(). Multi-step draws jump ahead with a precomputed table.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class Random48 {
 public:
  // k steps of the generator equal one step X = A * X + C (mod 2^64).
  struct Jump {
    uint64_t A;
    uint64_t C;
  };
  static constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
  static constexpr uint64_t kIncrement = 11;

  // The table is a compile-time constant, so no draw can ever see it empty;
  // this stays for the start-up sequence and does nothing.
  static void BuildJumpTables();
  static const Jump& GetJump(uint8_t steps);

  // A generator from a whole 64-bit state slot (the low 48 bits are X).
  explicit Random48(uint64_t state);
  // A generator from three 16-bit words, lowest first.
  Random48(uint16_t word0, uint16_t word1, uint16_t word2);

  Random48(const Random48&) = delete;
  Random48& operator=(const Random48&) = delete;

  // Advances by `steps` (0 leaves X as it is) and returns X48 / 2^48 in [0, 1).
  double NextDouble(uint8_t steps);
  // One step scaled to 0 .. 4,294,967,294 through the double.
  uint32_t NextU32();

  uint64_t GetState() const { return state_.load(std::memory_order_relaxed); }

  // The process-wide generator, seeded once from the time-stamp counter, the
  // monotonic millisecond clock and the wall clock.
  static Random48& Global();

 private:
  // Several threads may draw at once; each draw is one atomic update, so no
  // draw is lost or repeated and the sequence is the single-threaded one.
  std::atomic<uint64_t> state_;
};
