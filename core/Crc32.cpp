// Crc32.cpp: table-driven CRC-32, with carry-less multiplication folding on
// x86-64 processors that have it.
//
// The byte table is a compile-time constant, so threads that hash at once
// share it without any set-up race.
#include "core/Crc32.h"

#include <zlib.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "core/KelMemoryStream.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

std::atomic<bool> g_portableOnly{false};

using Table = std::array<uint32_t, 256>;

constexpr Table MakeTable() {
  Table table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    table[n] = c;
  }
  return table;
}

// Table k advances a byte through k further zero bytes, so eight bytes are
// folded in one step with independent look-ups.
constexpr std::array<Table, 8> MakeSlicingTables() {
  std::array<Table, 8> tables{};
  tables[0] = MakeTable();
  for (size_t k = 1; k < 8; ++k) {
    for (size_t n = 0; n < 256; ++n) {
      const uint32_t previous = tables[k - 1][n];
      tables[k][n] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr std::array<Table, 8> kTables = MakeSlicingTables();
constexpr const Table& kTable = kTables[0];
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du);

uint32_t LoadLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint32_t UpdateBytes(uint32_t state, const uint8_t* data, uint64_t length) {
  while (length >= 8) {
    const uint32_t lo = state ^ LoadLittle32(data);
    const uint32_t hi = LoadLittle32(data + 4);
    state = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
            kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    data += 8;
    length -= 8;
  }
  for (uint64_t i = 0; i < length; ++i) state = (state >> 8) ^ kTable[(state ^ data[i]) & 0xFF];
  return state;
}

// zlib's implementation inverts on entry and exit; undo both. Its length
// parameter is narrower than ours on some builds, so feed it in pieces.
uint32_t UpdateZlib(uint32_t state, const uint8_t* data, uint64_t length) {
  uLong crc = ~state;
  constexpr uint64_t kPiece = 1u << 30;
  while (length > 0) {
    const uint64_t n = length < kPiece ? length : kPiece;
    crc = crc32_z(crc, data, static_cast<z_size_t>(n));
    data += n;
    length -= n;
  }
  return ~static_cast<uint32_t>(crc);
}

#if defined(__x86_64__)

// Folding constants for the reflected polynomial: x^(k) mod P for the fold
// distances 512 +- 32 (R1, R2), 128 +- 32 (R3, R4) and 64 (R5), then the
// Barrett pair (P with its implicit top bit, and floor(x^64 / P)).
constexpr long long kR1 = 0x154442bd4LL;
constexpr long long kR2 = 0x1c6e41596LL;
constexpr long long kR3 = 0x1751997d0LL;
constexpr long long kR4 = 0x0ccaa009eLL;
constexpr long long kR5 = 0x163cd6124LL;
constexpr long long kPoly = 0x1db710641LL;
constexpr long long kMu = 0x1f7011641LL;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Requires length >= 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t UpdateFolded(uint32_t state, const uint8_t* p,
                                                               uint64_t length) {
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x1 = Load(p + 16);
  __m128i x2 = Load(p + 32);
  __m128i x3 = Load(p + 48);
  p += 64;
  length -= 64;

  // Four independent lanes keep the multiplier busy.
  __m128i k = _mm_set_epi64x(kR2, kR1);
  while (length >= 64) {
    x0 = Fold(x0, k, Load(p));
    x1 = Fold(x1, k, Load(p + 16));
    x2 = Fold(x2, k, Load(p + 32));
    x3 = Fold(x3, k, Load(p + 48));
    p += 64;
    length -= 64;
  }

  k = _mm_set_epi64x(kR4, kR3);
  x0 = Fold(x0, k, x1);
  x0 = Fold(x0, k, x2);
  x0 = Fold(x0, k, x3);
  while (length >= 16) {
    x0 = Fold(x0, k, Load(p));
    p += 16;
    length -= 16;
  }

  // 128 bits to 64.
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(k, x0, 0x01));
  // 64 bits to 32 + 32 zero bits.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i t = _mm_srli_si128(x0, 4);
  x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), _mm_set_epi64x(0, kR5), 0x00);
  x0 = _mm_xor_si128(x0, t);
  // Barrett reduction to the 32-bit remainder.
  const __m128i barrett = _mm_set_epi64x(kMu, kPoly);
  t = x0;
  x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), barrett, 0x10);
  x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), barrett, 0x00);
  x0 = _mm_xor_si128(x0, t);
  state = static_cast<uint32_t>(_mm_extract_epi32(x0, 1));

  return UpdateBytes(state, p, length);
}

bool HasCarrylessMultiply() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
}

#endif

}  // namespace

void Crc32Update(const uint8_t* data, uint64_t length, uint32_t& state) {
  if (length < 64) {
    state = UpdateBytes(state, data, length);
    return;
  }
#if defined(__x86_64__)
  if (HasCarrylessMultiply() && !g_portableOnly.load(std::memory_order_relaxed)) {
    state = UpdateFolded(state, data, length);
    return;
  }
#endif
  state = UpdateZlib(state, data, length);
}

uint32_t Crc32(const uint8_t* data, uint64_t length) {
  uint32_t state = 0xFFFFFFFFu;
  Crc32Update(data, length, state);
  return ~state;
}

uint32_t Crc32(const KelMemoryStream& stream) { return Crc32(stream.GetData(), stream.GetSize()); }

void UseCrc32PortablePathForTesting(bool portable) { g_portableOnly.store(portable); }
