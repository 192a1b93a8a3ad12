// Md5.cpp: RFC 1321 MD5; the state lives on the caller's stack.
#include "core/Md5.h"

#include <bit>
#include <cstring>

namespace {

// floor(|sin(i + 1)| * 2^32)
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts for the four rounds: row i / 16 is the round and column i % 4 the step within
// it, so step 17 rotates by 9.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// words is the chaining value, starting from the standard's initial constants; bitCount counts
// every bit passed to Update; buffer holds a block that is not yet full.
struct Md5State {
  uint32_t words[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint64_t bitCount = 0;
  uint8_t buffer[64] = {};
  size_t buffered = 0;
};

// Reads the block as sixteen little-endian words and mixes them in 64 steps, then adds the result
// to the chaining value.
void Transform(uint32_t words[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) |
           (uint32_t{block[4 * i + 2]} << 16) | (uint32_t{block[4 * i + 3]} << 24);
  }
  uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    const uint32_t sum = a + f + kSine[i] + m[g];
    a = d;
    d = c;
    c = b;
    b = b + std::rotl(sum, kShift[i / 16][i % 4]);
  }
  words[0] += a;
  words[1] += b;
  words[2] += c;
  words[3] += d;
}

// Each pass copies at most the space left in the buffer and transforms whenever it fills; e.g. 70
// bytes into an empty state transform one block and leave 6 buffered.
void Update(Md5State& s, const uint8_t* data, size_t length) {
  s.bitCount += uint64_t{length} * 8;
  while (length > 0) {
    const size_t n = length < 64 - s.buffered ? length : 64 - s.buffered;
    std::memcpy(s.buffer + s.buffered, data, n);
    s.buffered += n;
    data += n;
    length -= n;
    if (s.buffered == 64) {
      Transform(s.words, s.buffer);
      s.buffered = 0;
    }
  }
}

}  // namespace

Md5Value Md5Digest(const std::string& bytes) {
  Md5State s;
  Update(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Taken before padding, because the padding and length Update calls also add to bitCount.
  const uint64_t bitCount = s.bitCount;
  uint8_t padding[72] = {0x80};
  // Pads so that 56 bytes of a block are used before the 8-byte length: 10 buffered bytes take 46
  // bytes of padding, while 60 take 60 and spill into a second block.
  const size_t padLength = s.buffered < 56 ? 56 - s.buffered : 120 - s.buffered;
  Update(s, padding, padLength);
  uint8_t length[8];
  // The length goes out least significant byte first.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bitCount >> (8 * i));
  Update(s, length, 8);
  Md5Value digest{};
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(s.words[i / 4] >> (8 * (i % 4)));
  return digest;
}
