// Data-format ids and the conversion of entry bytes between them, against
// Python's zlib and the package cipher's known keystream.
#include "packages/DataFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Crc32.h"
#include "core/Exception.h"
#include "core/KelMemoryStream.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::ConvertDataFormat;
using Kel::GetDataFormat;
using Kel::GetDataFormatTraits;
using Kel::Test::FromHex;
using Kel::Test::RunPython;
using Kel::Test::ToHex;

std::string Convert(const std::string& in, uint32_t from, uint32_t to, uint32_t salt,
                    uint32_t limit = 128000000) {
  auto out = ConvertDataFormat(reinterpret_cast<const uint8_t*>(in.data()),
                               static_cast<uint32_t>(in.size()), from, to, salt, limit);
  EXPECT_EQ(out->GetPosition(), 0u);
  return std::string(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
}

uint32_t CrcOf(const std::string& s) {
  return Crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

template <typename F>
bool ThrowsEmpty(F&& f) {
  try {
    f();
  } catch (const Kel::Exception& e) {
    return e.GetMessage().empty();
  }
  return false;
}

TEST(DataFormatTest, IdsMapToTheirPairsAndBack) {
  struct Row {
    uint32_t id;
    bool valid;
    int32_t compressed;
    int32_t cipher;
  };
  const Row rows[] = {{0, true, 0, 0},   {1, false, -1, -1}, {2, true, 1, 1},
                      {3, true, 0, 2},   {4, true, 0, 1},    {5, false, -1, -1},
                      {6, true, 1, 2},   {7, false, -1, -1}, {8, true, 1, 0},
                      {9, false, 77, 77}, {10, false, 77, 77}, {0xFFFF, false, 77, 77}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    int32_t compressed = 77;
    int32_t cipher = 77;
    EXPECT_EQ(GetDataFormatTraits(r.id, compressed, cipher), r.valid);
    EXPECT_EQ(compressed, r.compressed);
    EXPECT_EQ(cipher, r.cipher);
    if (r.valid) {
      EXPECT_EQ(GetDataFormat(compressed, cipher), r.id);
    }
  }
  EXPECT_EQ(GetDataFormat(1, 2), 6u);
  for (auto [c, k] : std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {0, -1}, {-1, 0}, {0, 3}, {1, 3}})
    EXPECT_TRUE(ThrowsEmpty([&, c = c, k = k] { GetDataFormat(c, k); })) << c << "," << k;
}

// Deflated entries are byte for byte what zlib makes at level 9 with a raw
// window, the cipher is the package keystream salted with the CRC-32, and
// the cipher covers the deflated bytes.
TEST(DataFormatTest, EncodingsMatchZlibAndTheKnownKeystream) {
  // "hi": CRC 0xd8932aac.
  EXPECT_EQ(CrcOf("hi"), 0xd8932aacu);
  EXPECT_EQ(ToHex(Convert("hi", 0, 8, 0xd8932aac)), "cbc80400");
  EXPECT_EQ(ToHex(Convert("hi", 0, 4, 0xd8932aac)), "8a89");
  EXPECT_EQ(ToHex(Convert("hi", 0, 2, 0xd8932aac)), "2928b37a");
  // Salt 0x74: keystream after the 768 dropped bytes, as openssl's RC4 gives
  // it for MD5(key + 74 00 00 00).
  EXPECT_EQ(ToHex(Convert(std::string(16, '\0'), 0, 4, 0x74)), "ed97b60183ae3563026993979d213739");

  std::string plain;
  for (int i = 0; i < 20000; ++i) plain += static_cast<char>((i * 7 + i / 100) % 61 + 'A');
  const std::string zlibBytes = FromHex(RunPython(
      "import sys, zlib\n"
      "d = sys.stdin.buffer.read()\n"
      "c = zlib.compressobj(9, zlib.DEFLATED, -15, 8, 0)\n"
      "print((c.compress(d) + c.flush()).hex())\n",
      {}, plain));
  ASSERT_FALSE(zlibBytes.empty());
  const uint32_t crc = CrcOf(plain);
  EXPECT_EQ(Convert(plain, 0, 8, crc), zlibBytes);
  EXPECT_EQ(Convert(plain, 0, 2, crc), Convert(zlibBytes, 0, 4, crc));
}

// Every change between the ids without cipher kind 2 gives what encoding the
// plain bytes directly gives, and decoding gives the plain bytes back.
TEST(DataFormatTest, EveryConversionAgreesWithEncodingThePlainBytes) {
  std::string plain;
  for (int i = 0; i < 9000; ++i) plain += static_cast<char>((i * i) % 253);
  const uint32_t crc = CrcOf(plain);
  const uint32_t ids[] = {0, 2, 4, 8};
  for (uint32_t from : ids) {
    const std::string source = Convert(plain, 0, from, crc);
    for (uint32_t to : ids) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      EXPECT_EQ(Convert(source, from, to, crc), Convert(plain, 0, to, crc));
    }
    EXPECT_EQ(Convert(source, from, 0, crc), plain);
  }
  // The cipher applied twice with the same salt is gone again.
  EXPECT_EQ(Convert(Convert(plain, 0, 4, crc), 0, 4, crc), plain);
  // A different CRC-32 is a different keystream.
  EXPECT_NE(Convert(plain, 0, 4, crc), Convert(plain, 0, 4, crc ^ 1));
  EXPECT_NE(Convert(plain, 0, 2, crc), Convert(plain, 0, 2, crc + 0x100));
}

// Deflated bytes that arrive ciphered keep their own compression: taking the
// cipher off does not inflate and deflate them again.
TEST(DataFormatTest, CipherChangeKeepsDeflatedBytesAsMade) {
  const std::string plain(5000, 'q');
  const std::string fast = FromHex(RunPython(
      "import sys, zlib\n"
      "c = zlib.compressobj(1, zlib.DEFLATED, -15, 8, 0)\n"
      "print((c.compress(sys.stdin.buffer.read()) + c.flush()).hex())\n",
      {}, plain));
  ASSERT_FALSE(fast.empty());
  const uint32_t crc = CrcOf(plain);
  ASSERT_NE(fast, Convert(plain, 0, 8, crc));
  const std::string ciphered = Convert(fast, 8, 2, crc);
  EXPECT_EQ(Convert(ciphered, 2, 8, crc), fast);
  EXPECT_EQ(Convert(ciphered, 2, 0, crc), plain);
}

TEST(DataFormatTest, EqualIdsCopyAndTheInputStaysUntouched) {
  const std::string bytes = "not deflate data \x01\x02";
  for (uint32_t id : {0u, 2u, 3u, 4u, 6u, 8u}) {
    std::string input = bytes;
    EXPECT_EQ(Convert(input, id, id, 5), bytes) << id;
    EXPECT_EQ(input, bytes);
  }
  std::string input = "plain";
  Convert(input, 0, 2, 9);
  EXPECT_EQ(input, "plain");
}

TEST(DataFormatTest, InvalidIdsAndCipherKindTwoChangesThrow) {
  const std::string bytes = Convert("content", 0, 8, 1);
  const std::vector<std::pair<uint32_t, uint32_t>> refused = {
      {1, 0}, {0, 1}, {5, 0}, {0, 5}, {7, 8}, {8, 7}, {9, 0}, {0, 9}, {1, 1}, {9, 9},
      {3, 0}, {0, 3}, {3, 6}, {6, 3}, {2, 6}, {6, 2}, {4, 3}, {3, 4}, {6, 8}, {8, 6}};
  for (auto [from, to] : refused) {
    EXPECT_TRUE(ThrowsEmpty([&, from = from, to = to] { Convert(bytes, from, to, 1); }))
        << from << " -> " << to;
  }
}

TEST(DataFormatTest, InflateStopsAtTheExpectedSizeAndOnBadData) {
  const std::string plain(100000, 'z');
  const std::string deflated = Convert(plain, 0, 8, 0);
  EXPECT_EQ(Convert(deflated, 8, 0, 0, 100000), plain);
  EXPECT_TRUE(ThrowsEmpty([&] { Convert(deflated, 8, 0, 0, 99999); }));
  EXPECT_TRUE(ThrowsEmpty([&] { Convert(deflated, 8, 0, 0, 1000); }));
  EXPECT_TRUE(ThrowsEmpty([&] { Convert("\xff\xff\xff garbage", 8, 0, 0); }));
  EXPECT_TRUE(ThrowsEmpty([&] { Convert(deflated.substr(0, deflated.size() / 2), 8, 0, 0); }));
  // Ciphered bytes that were never deflated do not inflate.
  EXPECT_TRUE(ThrowsEmpty([&] { Convert(Convert(plain, 0, 4, 3), 2, 0, 3); }));
}

}  // namespace
