// CRC-32, SHA-1 and MD5 against Python's hashlib and zlib, sha1sum and md5sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/Crc32.h"
#include "core/KelCryptSHA1.h"
#include "core/KelMemoryStream.h"
#include "core/Md5.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::ToHex;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Sha1Hex(const std::string& data) {
  KelCryptSHA1 sha;
  // Update takes a uint32_t length, so the size is narrowed.
  sha.Update(Bytes(data), static_cast<uint32_t>(data.size()));
  uint8_t digest[KelCryptSHA1::kDigestSize];
  sha.Final(digest);
  return ToHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

std::string Md5Hex(const std::string& data) {
  const Md5Value d = Md5Digest(data);
  return ToHex(std::string(reinterpret_cast<const char*>(d.data()), d.size()));
}

// %08x keeps leading zeros, so a CRC of 0 reads "00000000" as in the vectors. Nine bytes hold 8
// digits and the terminator.
std::string Crc32Hex(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

// Each byte is the low 8 bits of one draw, so a fixed seed always gives the same bytes.
std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

TEST(ChecksumTest, PublishedVectors) {
  struct Case {
    const char* name;
    std::string input;
    const char* crc;
    const char* sha1;
    const char* md5;
  };
  // A nullptr in the crc or md5 field skips that check for the case. SHA-1 is checked in every
  // case.
  const Case cases[] = {
      {"empty", "", "00000000", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "abc", "352441c2", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "900150983cd24fb0d6963f7d28e17f72"},
      {"digits", "123456789", "cbf43926", "f7c3bc1d808e04732adf679965ccc34ca7ae3441",
       "25f9e794323b453885f5181f1b624d0b"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1", nullptr},
      {"million a", std::string(1000000, 'a'), nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.crc) {
      EXPECT_EQ(Crc32Hex(Crc32(Bytes(c.input), c.input.size())), c.crc);
    }
    EXPECT_EQ(Sha1Hex(c.input), c.sha1);
    if (c.md5) {
      EXPECT_EQ(Md5Hex(c.input), c.md5);
    }
  }
}

// Slices of one random buffer, at odd offsets and of random lengths plus every
// length around the 64-byte block and padding boundaries, hashed by Python in
// one call.
TEST(ChecksumTest, MatchPythonOverManyLengths) {
  std::mt19937 rng(20261212);
  const std::string blob = RandomBytes(rng, 40000);
  // Lengths around multiples of 64 and around 55 and 56. At 56, the SHA-1 and MD5 padding (one
  // marker byte plus an 8-byte length) no longer fits in the block, so an extra block is needed.
  std::vector<size_t> lengths = {0,   1,   3,   15,  16,  17,  31,  32,  33,  47,
                                 48,  55,  56,  57,  63,  64,  65,  79,  80,  81,
                                 119, 120, 127, 128, 129, 191, 192, 255, 256, 257};
  std::uniform_int_distribution<size_t> anyLength(0, 10000);
  for (int i = 0; i < 300; ++i) lengths.push_back(anyLength(rng));
  std::vector<size_t> offsets;
  std::string lengthLine;
  for (size_t length : lengths) {
    // The offset is drawn from 0 to blob size minus length. The longest length, 10,000, is below
    // 40,000, so every slice lies inside the blob.
    offsets.push_back(std::uniform_int_distribution<size_t>(0, blob.size() - length)(rng));
    lengthLine += std::to_string(offsets.back()) + ":" + std::to_string(length) + " ";
  }

  // stdin carries the offset:length pairs on one line, then the raw blob. Python splits at the
  // first newline only, so newlines inside the blob survive. It prints CRC, SHA-1 and MD5 for each
  // pair, in order.
  const std::string out = Kel::Test::RunPython(
      "import sys, hashlib, zlib\n"
      "data = sys.stdin.buffer.read()\n"
      "line, blob = data.split(b'\\n', 1)\n"
      "for item in line.split():\n"
      "    o, n = (int(x) for x in item.split(b':'))\n"
      "    s = blob[o:o + n]\n"
      "    print('%08x' % zlib.crc32(s), hashlib.sha1(s).hexdigest(), "
      "hashlib.md5(s).hexdigest())\n",
      {}, lengthLine + "\n" + blob);
  std::istringstream lines(out);
  for (size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE("offset " + std::to_string(offsets[i]) + " length " + std::to_string(lengths[i]));
    std::string crc, sha1, md5;
    ASSERT_TRUE(lines >> crc >> sha1 >> md5);
    const std::string slice = blob.substr(offsets[i], lengths[i]);
    EXPECT_EQ(Crc32Hex(Crc32(Bytes(slice), slice.size())), crc);
    // Both CRC implementations must give the same expected value. The default one is restored
    // afterwards.
    UseCrc32PortablePathForTesting(true);
    EXPECT_EQ(Crc32Hex(Crc32(Bytes(slice), slice.size())), crc) << "portable path";
    UseCrc32PortablePathForTesting(false);
    EXPECT_EQ(Sha1Hex(slice), sha1);
    EXPECT_EQ(Md5Hex(slice), md5);
  }
}

// Feeding the same bytes in pieces split at random points gives the one-call result.
TEST(ChecksumTest, PiecewiseUpdatesMatchOneCall) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const std::string data = RandomBytes(rng, std::uniform_int_distribution<size_t>(0, 20000)(rng));
    SCOPED_TRACE("length " + std::to_string(data.size()));
    UseCrc32PortablePathForTesting(round % 2 == 1);
    KelCryptSHA1 sha;
    // The register starts as all ones. Crc32Update does not invert, so ~state at the end must
    // equal the one-call Crc32.
    uint32_t state = 0xFFFFFFFFu;
    size_t at = 0;
    while (at < data.size()) {
      // Mostly small pieces, sometimes long ones, so both the byte and the block paths are split.
      const size_t most = (rng() % 4 == 0) ? 3000 : 70;
      // A piece may be zero bytes long, so empty updates are exercised too. min keeps the last
      // piece inside the data.
      const size_t n =
          std::min(data.size() - at, std::uniform_int_distribution<size_t>(0, most)(rng));
      sha.Update(Bytes(data) + at, static_cast<uint32_t>(n));
      Crc32Update(Bytes(data) + at, n, state);
      at += n;
    }
    uint8_t digest[KelCryptSHA1::kDigestSize];
    sha.Final(digest);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(digest), sizeof digest)), Sha1Hex(data));
    // The reference uses the default path, while state was built on the path chosen for this
    // round.
    UseCrc32PortablePathForTesting(false);
    EXPECT_EQ(~state, Crc32(Bytes(data), data.size()));
  }
}

TEST(ChecksumTest, CrcUpdateDoesNotInvert) {
  // One byte 0x00 from a zero register stays zero: table[0] is 0.
  uint32_t state = 0;
  const uint8_t zero[100] = {};
  // 100 zero bytes from a zero register leave it at zero.
  Crc32Update(zero, sizeof zero, state);
  EXPECT_EQ(state, 0u);
  // Chaining: the register carries across calls when the caller inverts once at each end.
  const std::string text = "123456789";
  state = 0xFFFFFFFFu;
  // Splitting 4 + 5 bytes, with one inversion at the start and one at the end, gives the known CRC
  // of "123456789".
  Crc32Update(Bytes(text), 4, state);
  Crc32Update(Bytes(text) + 4, 5, state);
  EXPECT_EQ(~state, 0xCBF43926u);
}

TEST(ChecksumTest, StreamCrcCoversValidBytesWhateverTheCursor) {
  const std::string text = "123456789";
  KelMemoryStream stream(64);
  stream.Write(text.data(), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(Crc32(stream), 0xCBF43926u);
  // Moving the cursor to 3 does not change the result: the CRC still covers all nine written
  // bytes.
  stream.Seek(3);
  EXPECT_EQ(Crc32(stream), 0xCBF43926u);
  KelMemoryStream empty(0);
  EXPECT_EQ(Crc32(empty), 0u);
}

TEST(ChecksumTest, MatchSha1sumAndMd5sumOnAFile) {
  std::mt19937 rng(99);
  // 300007 is not a multiple of 64, so the final block is partial.
  const std::string data = RandomBytes(rng, 300007);
  Kel::Test::TempDir dir;
  const std::string path = (dir.Path() / "payload.bin").string();
  Kel::Test::WriteFileBytes(path, data);

  const Kel::Test::ChildResult sha = Kel::Test::RunProgram({"sha1sum", path});
  ASSERT_TRUE(sha.exited && sha.exitCode == 0) << sha.err;
  // sha1sum prints the 40 hex digits first, then the path. md5sum's 32 digits are taken the same
  // way.
  EXPECT_EQ(sha.out.substr(0, 40), Sha1Hex(data));

  const Kel::Test::ChildResult md5 = Kel::Test::RunProgram({"md5sum", path});
  ASSERT_TRUE(md5.exited && md5.exitCode == 0) << md5.err;
  EXPECT_EQ(md5.out.substr(0, 32), Md5Hex(data));

  KelMemoryStream loaded(0);
  ASSERT_TRUE(loaded.LoadFromFile(path));
  // gzip's trailer holds the CRC-32 of the input, little-endian.
  const Kel::Test::ChildResult gz = Kel::Test::RunProgram(
      {"sh", "-c", "gzip -c -n \"$0\" | tail -c8 | head -c4 | od -An -tx4", path});
  ASSERT_TRUE(gz.exited && gz.exitCode == 0) << gz.err;
  // find is used rather than equality, because od surrounds the digits with spaces and a newline.
  EXPECT_NE(gz.out.find(Crc32Hex(Crc32(loaded))), std::string::npos) << gz.out;
}

}  // namespace
