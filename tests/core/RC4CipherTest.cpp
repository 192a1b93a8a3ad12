// The package-entry cipher against an independent Python model, textbook RC4
// (Python and OpenSSL) where the two must agree, and round trips.
#include "core/RC4Cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace Kel {
namespace {

using Test::ChildResult;
using Test::RunProgram;
using Test::RunPython;
using Test::TempDir;
using Test::ToHex;
using Test::WriteFileBytes;

// Written from the cipher's description alone. Each argument is a case
// "key:salt:drop:length:mode" (hex, hex, decimal, decimal, xor|swap); each
// output line is the keystream in hex, then how often an exchange met itself.
const char* const kModel = R"(
import hashlib, sys
def keystream(key, salt, drop, n, swap):
    d = hashlib.md5(key + salt).digest()
    S = list(range(256))
    met = 0
    def ex(a, b):
        nonlocal met
        if a == b: met += 1
        if swap: S[a], S[b] = S[b], S[a]
        else:
            S[a] ^= S[b]; S[b] ^= S[a]; S[a] ^= S[b]
    j = 0
    for k in range(256):
        j = (j + S[k] + d[k % 16]) % 256
        ex(k, j)
    i = j = 0
    out = bytearray()
    for k in range(drop + n):
        i = (i + 1) % 256
        j = (j + S[i]) % 256
        ex(i, j)
        if k >= drop: out.append(S[(S[i] + S[j]) % 256])
    return bytes(out), met
for case in sys.argv[1:]:
    key, salt, drop, n, mode = case.split(':')
    ks, met = keystream(bytes.fromhex(key), bytes.fromhex(salt), int(drop), int(n), mode == 'swap')
    print(ks.hex(), met)
)";

// Lays out the CRC as four bytes, low byte first: 0x12345678 gives 78 56 34 12.
std::string SaltOf(uint32_t crc) {
  const uint8_t b[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                        static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
  return std::string(reinterpret_cast<const char*>(b), 4);
}

// Enciphering a zero-filled buffer in place yields the bare keystream, which is the form the model
// prints.
std::string Keystream(const std::string& key, const std::string& salt, int32_t drop, size_t length) {
  RC4Cipher cipher(key.data(), static_cast<int32_t>(key.size()), salt.data(),
                   static_cast<int32_t>(salt.size()), drop);
  std::string out(length, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  cipher.Process(p, static_cast<int32_t>(length), p);
  return out;
}

// One model output line: the keystream as hex, and how many exchanges had both positions equal.
struct ModelLine {
  std::string keystreamHex;
  int met = 0;
};

// All cases go to a single Python run and the lines come back in argument order. Reading stops at
// the first line that does not parse, so a failed run shows up as a short vector for the caller's
// size check.
std::vector<ModelLine> RunModel(const std::vector<std::string>& cases) {
  std::istringstream in(RunPython(kModel, cases));
  std::vector<ModelLine> lines;
  ModelLine line;
  while (in >> line.keystreamHex >> line.met) lines.push_back(line);
  return lines;
}

// Exactly 16 bytes are taken, embedded zero bytes included, so the key can be joined with the
// salt.
const std::string kPackageKey(reinterpret_cast<const char*>(kPackageEntryKey), 16);

// Every case uses the xor exchange, the form the cipher must match, including a 100000-byte run
// long enough for the state to collapse.
TEST(RC4CipherTest, KeystreamEqualsIndependentModel) {
  struct Case {
    const char* name;
    std::string key;
    std::string salt;
    int32_t drop;
    size_t length;
  };
  const Case cases[] = {
      {"package entry, crc 0", kPackageKey, SaltOf(0), 768, 4096},
      {"package entry, crc 123456789", kPackageKey, SaltOf(0xCBF43926), 768, 4096},
      {"package entry, crc 12345678", kPackageKey, SaltOf(0x12345678), 768, 4096},
      {"package entry, crc ffffffff", kPackageKey, SaltOf(0xFFFFFFFF), 768, 4096},
      {"empty salt keys with the key alone", kPackageKey, "", 768, 1024},
      {"no drop", kPackageKey, SaltOf(7), 0, 1024},
      {"drop of one", kPackageKey, SaltOf(7), 1, 1024},
      {"other key and a longer salt", "abc", "salt-of-seven", 10, 1024},
      {"long run where the state collapses", kPackageKey, SaltOf(0xCBF43926), 768, 100000},
  };
  std::vector<std::string> args;
  for (const Case& c : cases) {
    args.push_back(ToHex(c.key) + ":" + ToHex(c.salt) + ":" + std::to_string(c.drop) + ":" +
                   std::to_string(c.length) + ":xor");
  }
  const std::vector<ModelLine> model = RunModel(args);
  // A failed Python run gives fewer lines; asserting the count keeps the loop from indexing past
  // the end of model.
  ASSERT_EQ(model.size(), std::size(cases));
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToHex(Keystream(c.key, c.salt, c.drop, c.length)), model[n].keystreamHex);
  }
}

// These need no Python at run time, so they still pin the cipher's output if the model is ever
// changed together with it.
TEST(RC4CipherTest, FrozenPackageEntryVectors) {
  // The first keystream bytes after the drop, from the model above.
  const struct {
    uint32_t crc;
    const char* hex;
  } vectors[] = {
      {0x00000000, "f54b295b44dc268ba24e742d36772c40"},
      {0xCBF43926, "a2de4d56d4cf4f98a32871de8d520577"},
      {0x12345678, "6bef9018dd934f92d5000065addaa312"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(ToHex(Keystream(kPackageKey, SaltOf(v.crc), kPackageEntryDrop, 16)), v.hex) << std::hex << v.crc;
  }
}

// Where no exchange ever meets itself the variant is textbook RC4 keyed with
// the digest; where one does, the two part. OpenSSL's RC4 has no drop, so the
// whole keystream is asked for and the head cut off.
TEST(RC4CipherTest, AgreesWithTextbookRc4OnlyWhileNoExchangeMeetsItself) {
  // Searches CRCs upward from 0 for the first three salts with which neither key scheduling nor
  // the first drop plus length output steps ever exchange a position with itself.
  constexpr int32_t kDrop = 768;
  constexpr size_t kLength = 64;
  const std::string finder = R"(
import hashlib, struct, sys
key = bytes.fromhex(sys.argv[1]); drop, n = int(sys.argv[2]), int(sys.argv[3])
def met_any(salt):
    S = list(range(256)); d = hashlib.md5(key + salt).digest(); j = 0
    for k in range(256):
        j = (j + S[k] + d[k % 16]) % 256
        if j == k: return True
        S[k], S[j] = S[j], S[k]
    i = j = 0
    for k in range(drop + n):
        i = (i + 1) % 256; j = (j + S[i]) % 256
        if i == j: return True
        S[i], S[j] = S[j], S[i]
    return False
found = []
crc = 0
while len(found) < 3:
    if not met_any(struct.pack('<I', crc)): found.append(crc)
    crc += 1
print(*found)
)";
  // The finder takes the key as hex plus drop and length, and prints the three CRCs on one line.
  std::istringstream in(RunPython(finder, {ToHex(kPackageKey), std::to_string(kDrop), std::to_string(kLength)}));
  std::vector<uint32_t> clean;
  uint32_t crc;
  while (in >> crc) clean.push_back(crc);
  ASSERT_EQ(clean.size(), 3u);
  // A salt where exchanges do meet themselves, as the check on model[4].met confirms below.
  const uint32_t colliding = 0xCBF43926;

  std::vector<std::string> args;
  // Model rows 0 to 2 are the clean salts with plain swaps; row 3 is the colliding salt with plain
  // swaps (textbook RC4); row 4 is the colliding salt with xor exchanges (the cipher).
  for (uint32_t c : clean) args.push_back(ToHex(kPackageKey) + ":" + ToHex(SaltOf(c)) + ":768:64:swap");
  args.push_back(ToHex(kPackageKey) + ":" + ToHex(SaltOf(colliding)) + ":768:64:swap");
  args.push_back(ToHex(kPackageKey) + ":" + ToHex(SaltOf(colliding)) + ":768:64:xor");
  const std::vector<ModelLine> model = RunModel(args);
  ASSERT_EQ(model.size(), args.size());

  TempDir dir;
  const std::string zeros = dir.Str() + "/zeros";
  // OpenSSL enciphers kDrop + kLength zero bytes, so its output is the textbook keystream from its
  // first byte, and the first kDrop bytes are cut off afterwards.
  WriteFileBytes(zeros, std::string(kDrop + kLength, '\0'));
  auto openssl = [&](uint32_t c) {
    // The RC4 key given to OpenSSL is the MD5 digest of key plus salt: 32 hex digits, with substr
    // dropping the newline that print adds.
    const std::string digest = RunPython(
        "import hashlib,sys; print(hashlib.md5(bytes.fromhex(sys.argv[1])).hexdigest())",
        {ToHex(kPackageKey + SaltOf(c))});
    // -nosalt keeps OpenSSL from putting a salt header on the output. RC4 sits in OpenSSL's legacy
    // provider, which must be loaded by name; default is listed as well so other algorithms still
    // resolve.
    ChildResult r = RunProgram({"openssl", "enc", "-rc4", "-K", digest.substr(0, 32), "-nosalt",
                                            "-provider", "legacy", "-provider", "default", "-in", zeros});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    // A short output becomes a marker string, so the comparison fails instead of substr throwing.
    return r.out.size() == kDrop + kLength ? ToHex(r.out.substr(kDrop)) : std::string("openssl failed");
  };

  for (size_t n = 0; n < clean.size(); ++n) {
    SCOPED_TRACE(::testing::Message() << "salt crc " << clean[n]);
    const std::string ours = ToHex(Keystream(kPackageKey, SaltOf(clean[n]), kDrop, kLength));
    // A clean salt must show zero self-meetings in the model, or agreement with OpenSSL would
    // prove nothing.
    EXPECT_EQ(model[n].met, 0);
    EXPECT_EQ(ours, model[n].keystreamHex);
    EXPECT_EQ(ours, openssl(clean[n]));
  }
  // The negative control: exchanges meet themselves here, so textbook RC4 is wrong.
  const std::string ours = ToHex(Keystream(kPackageKey, SaltOf(colliding), kDrop, kLength));
  EXPECT_GT(model[4].met, 0);
  EXPECT_EQ(ours, model[4].keystreamHex);
  // The textbook model agrees with OpenSSL on the colliding salt, so row 3 really is textbook RC4,
  // and the cipher must differ from it.
  EXPECT_EQ(model[3].keystreamHex, openssl(colliding));
  EXPECT_NE(ours, model[3].keystreamHex);
}

// An exchange that meets itself zeroes a byte for good, so on long entries the
// keystream decays towards zero. Stored archives were written with this decay.
TEST(RC4CipherTest, LongEntriesSeeTheDecayedKeystream) {
  // 2 MiB of keystream from the colliding salt, with the model run once over the whole length.
  constexpr size_t kLength = 2 * 1024 * 1024;
  const std::string ours = Keystream(kPackageKey, SaltOf(0xCBF43926), kPackageEntryDrop, kLength);
  const std::string model = RunModel({ToHex(kPackageKey) + ":" + ToHex(SaltOf(0xCBF43926)) + ":768:" +
                                      std::to_string(kLength) + ":xor"})
                                .at(0)
                                .keystreamHex;
  // EXPECT_TRUE on the comparison keeps a 4 MiB hex string out of any failure message.
  EXPECT_TRUE(ToHex(ours) == model);
  const std::string sha1 = RunPython(
      "import hashlib,sys; print(hashlib.sha1(sys.stdin.buffer.read()).hexdigest())", {}, ours);
  EXPECT_EQ(sha1, "d1dac17ab1edc1c757fb72824fa7df63884ab49c\n");
  const std::string tail64k = ours.substr(kLength - 65536);
  // At least 58982 of the last 65536 bytes (nine tenths, rounded down) must be zero, and the final
  // 4096 bytes entirely so.
  EXPECT_GE(std::count(tail64k.begin(), tail64k.end(), '\0'), 65536 * 9 / 10);
  const std::string tail4k = ours.substr(kLength - 4096);
  EXPECT_EQ(tail4k, std::string(4096, '\0'));
}

TEST(RC4CipherTest, RoundTripsInPlaceAndInPieces) {
  // A fixed seed keeps salts and plaintexts the same from run to run.
  std::mt19937 rng(20261212);
  // Sizes run from empty and a single byte, around 256, and up to past 3 MiB, so the piecewise
  // loop below crosses many piece boundaries.
  const size_t sizes[] = {0, 1, 255, 256, 4097, 100000, 3 * 1024 * 1024 + 17};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const uint32_t crc = rng();
    const std::string salt = SaltOf(crc);
    std::string plain(size, '\0');
    for (char& ch : plain) ch = static_cast<char>(rng());

    // Enciphered in one call into a separate buffer.
    std::string whole(size, '\0');
    RC4Cipher one(kPackageEntryKey, 16, salt.data(), 4, kPackageEntryDrop);
    one.Process(reinterpret_cast<uint8_t*>(whole.data()), static_cast<int32_t>(size),
                reinterpret_cast<const uint8_t*>(plain.data()));
    if (size > 64) {
      EXPECT_NE(whole, plain);
    }

    // Enciphered in place, in pieces of random length, with empty calls between
    // them that must not move the keystream.
    std::string pieces = plain;
    RC4Cipher many(kPackageEntryKey, 16, salt.data(), 4, kPackageEntryDrop);
    for (size_t at = 0; at < size;) {
      // Each piece is 1 to 70000 bytes, cut down to what is left; since a piece is never 0 bytes,
      // the loop always advances.
      const size_t piece = std::min<size_t>(size - at, 1 + rng() % 70000);
      auto* p = reinterpret_cast<uint8_t*>(pieces.data()) + at;
      // A zero-length call must leave the cipher state untouched, or the pieces would drift from
      // the whole.
      many.Process(p, 0, p);
      many.Process(p, static_cast<int32_t>(piece), p);
      at += piece;
    }
    EXPECT_TRUE(pieces == whole);

    std::string back(size, '\0');
    // A fresh cipher with the same key, salt and drop restores the plaintext through Decrypt.
    RC4Cipher reader(kPackageEntryKey, 16, salt.data(), 4, kPackageEntryDrop);
    reader.Decrypt(reinterpret_cast<uint8_t*>(back.data()), static_cast<int32_t>(size),
                   reinterpret_cast<const uint8_t*>(whole.data()));
    EXPECT_TRUE(back == plain);
  }
}

// The two salts differ only in the low bit of the first byte. Two unrelated keystreams agree at
// about 4096 / 256 = 16 positions by chance, so fewer than 64 matches means the whole stream
// changed.
TEST(RC4CipherTest, SaltChangesTheWholeKeystream) {
  const std::string a = Keystream(kPackageKey, SaltOf(0x01020304), kPackageEntryDrop, 4096);
  const std::string b = Keystream(kPackageKey, SaltOf(0x01020305), kPackageEntryDrop, 4096);
  size_t same = 0;
  for (size_t n = 0; n < a.size(); ++n) same += a[n] == b[n];
  EXPECT_LT(same, 64u);  // about 16 expected by chance
}

}  // namespace
}  // namespace Kel
