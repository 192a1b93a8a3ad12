// Raw deflate and inflate against Python's zlib and GNU gzip, in both directions.
#include "core/RawDeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/KelMemoryStream.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::ReadFileBytes;
using Kel::Test::RunProgram;
using Kel::Test::RunPython;
using Kel::Test::TempDir;
using Kel::Test::ToHex;
using Kel::Test::WriteFileBytes;

// Adapt a std::string to the raw-pointer, 32-bit-length interfaces.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// Copies the whole stream from 0 to GetSize, not just from the cursor.
std::string Contents(KelMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.GetData()), stream.GetSize());
}

// The returned count must equal both the size and the cursor, because the stream starts out empty.
std::string Deflate(const std::string& input) {
  KelMemoryStream out(128);
  const uint32_t produced = DeflateRaw(Bytes(input), Size(input), out, 9);
  EXPECT_EQ(out.GetSize(), produced);
  EXPECT_EQ(out.GetPosition(), produced);
  return Contents(out);
}

// With no limit by default, only the tests that pass maxOutput exercise the cap.
std::string Inflate(const std::string& input, uint32_t maxOutput = kInflateNoLimit) {
  KelMemoryStream out(128);
  const uint32_t produced = InflateRaw(Bytes(input), Size(input), out, maxOutput);
  EXPECT_EQ(out.GetSize(), produced);
  EXPECT_EQ(out.GetPosition(), produced);
  return Contents(out);
}

// Throws Kel::Exception with an empty message, as every failure here must.
template <typename F>
bool FailsCleanly(F&& f) {
  try {
    f();
  } catch (const Kel::Exception& e) {
    // Only a Kel::Exception with an empty message counts as a clean failure. Any other exception
    // type leaves FailsCleanly and fails the test, and no exception at all returns false.
    return e.GetMessage().empty();
  }
  return false;
}

// Seeded so each input is the same on every run; a different seed per input keeps the inputs
// apart.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Repeats 97 distinct lines and then trims to exactly n bytes, so the cut may fall mid-line.
std::string Compressible(size_t n) {
  std::string s;
  for (size_t k = 0; s.size() < n; ++k) s += "entry " + std::to_string(k % 97) + " of the package list;\n";
  s.resize(n);
  return s;
}

struct Input {
  const char* name;
  std::string bytes;
};

// The sizes 4095, 4096 and 4097 sit on each side of the boundary that OutputOfExactlyOneRound also
// probes.
std::vector<Input> Inputs() {
  return {
      {"empty", ""},
      {"one byte", "a"},
      {"4095 random", RandomBytes(4095, 1)},
      {"4096 random", RandomBytes(4096, 2)},
      {"4097 random", RandomBytes(4097, 3)},
      {"100 KB random", RandomBytes(100 * 1024, 4)},
      {"1 MB text", Compressible(1024 * 1024)},
      {"300 KB zeros", std::string(300 * 1024, '\0')},
  };
}

// A gzip member around a raw deflate stream: header, data, CRC-32 and size.
std::string GzipMember(const std::string& raw, const std::string& original) {
  // A fixed ten-byte header; the trailer written below holds the CRC-32 and then the length, four
  // bytes each, low byte first, and gzip -d checks both.
  std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  gz += raw;
  const uLong crc = crc32(0L, Bytes(original), Size(original));
  for (int shift = 0; shift < 32; shift += 8) gz += static_cast<char>((crc >> shift) & 0xFF);
  // Only four bytes are written, so the length is kept modulo 2^32.
  for (int shift = 0; shift < 32; shift += 8) gz += static_cast<char>((original.size() >> shift) & 0xFF);
  return gz;
}

// Each stream is checked three ways: Python inflates it to the input with no bytes left over,
// Python's own level 9 deflate reproduces it byte for byte, and gzip -d unpacks it inside a gzip
// member.
TEST(RawDeflateTest, OurStreamsInflateWithPythonAndGzip) {
  TempDir dir;
  std::vector<std::string> paths;
  const std::vector<Input> inputs = Inputs();
  for (size_t n = 0; n < inputs.size(); ++n) {
    const std::string path = dir.Str() + "/" + std::to_string(n);
    WriteFileBytes(path + ".in", inputs[n].bytes);
    WriteFileBytes(path + ".raw", Deflate(inputs[n].bytes));
    WriteFileBytes(path + ".gz", GzipMember(ReadFileBytes(path + ".raw"), inputs[n].bytes));
    paths.push_back(path);
  }
  // Python inflates each stream and also deflates the input with the same
  // parameters (level 9, window -15, memory level 8, default strategy).
  const std::string report = RunPython(R"(
import sys, zlib
for p in sys.argv[1:]:
    raw = open(p + '.raw', 'rb').read()
    d = zlib.decompressobj(-15)
    out = d.decompress(raw) + d.flush()
    ok = d.eof and not d.unused_data and out == open(p + '.in', 'rb').read()
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 8, 0)
    same = c.compress(open(p + '.in', 'rb').read()) + c.flush() == raw
    print('ok' if ok else 'bad', 'same' if same else 'differs')
)",
                                       paths);
  std::istringstream lines(report);
  for (size_t n = 0; n < inputs.size(); ++n) {
    SCOPED_TRACE(inputs[n].name);
    std::string inflated, identical;
    // The report holds one "ok|bad same|differs" pair per path, in the order the paths were
    // passed.
    lines >> inflated >> identical;
    EXPECT_EQ(inflated, "ok");
    EXPECT_EQ(identical, "same");
    Kel::Test::ChildResult r = RunProgram({"gzip", "-dc", paths[n] + ".gz"});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    EXPECT_TRUE(r.out == inputs[n].bytes);
  }
}

TEST(RawDeflateTest, InflatesStreamsOfOtherEncoders) {
  TempDir dir;
  std::vector<Input> inputs = Inputs();
  inputs.push_back({"one MB mixed", RandomBytes(512 * 1024, 5) + Compressible(512 * 1024)});
  for (size_t n = 0; n < inputs.size(); ++n) {
    SCOPED_TRACE(inputs[n].name);
    const std::string path = dir.Str() + "/" + std::to_string(n);
    WriteFileBytes(path, inputs[n].bytes);

    // GNU gzip has a deflate of its own; without -n it would store a name.
    Kel::Test::ChildResult r = RunProgram({"gzip", "-9", "-n", "-c", path});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
    // With no name stored the header is exactly 10 bytes and the trailer 8, so the raw deflate
    // data lies between them.
    ASSERT_GE(r.out.size(), 18u);
    EXPECT_TRUE(Inflate(r.out.substr(10, r.out.size() - 18)) == inputs[n].bytes);

    // Python: several levels and strategies, a small window, and flushes that
    // put stored and empty blocks in the middle.
    const std::string written = RunPython(R"(
import sys, zlib
path = sys.argv[1]
data = open(path, 'rb').read()
streams = []
for level, wbits, strategy in ((1, -15, 0), (6, -15, 0), (9, -9, 0), (9, -15, zlib.Z_HUFFMAN_ONLY),
                               (9, -15, zlib.Z_RLE), (0, -15, 0)):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    streams.append(c.compress(data) + c.flush())
c = zlib.compressobj(9, zlib.DEFLATED, -15)
out = b''
for k in range(0, len(data), 70000):
    out += c.compress(data[k:k + 70000]) + c.flush(zlib.Z_FULL_FLUSH if k % 140000 else zlib.Z_SYNC_FLUSH)
streams.append(out + c.flush())
for n, s in enumerate(streams):
    open('%s.%d' % (path, n), 'wb').write(s)
print(len(streams))
)",
                                          {path});
    // Python prints the number of streams written: six parameter sets plus the one with flushes in
    // the middle.
    ASSERT_EQ(written, "7\n");
    int count = 0;
    for (; count < 7; ++count) {
      EXPECT_TRUE(Inflate(ReadFileBytes(path + "." + std::to_string(count))) == inputs[n].bytes)
          << "python stream " << count;
    }
    EXPECT_EQ(count, 7);
  }
}

TEST(RawDeflateTest, EmptyInputIsAnEmptyFinalBlock) {
  // An empty input still needs a final block, which takes two bytes.
  EXPECT_EQ(ToHex(Deflate("")), "0300");
  EXPECT_EQ(Inflate(std::string("\x03\x00", 2)), "");
  // GNU gzip's stream for "abc".
  EXPECT_EQ(Inflate(std::string("\x4b\x4c\x4a\x06\x00", 5)), "abc");
}

// Sizes just below, at and just above 4096, and twice it, round-tripped through both functions.
TEST(RawDeflateTest, OutputOfExactlyOneRound) {
  for (size_t size : {4095u, 4096u, 4097u, 8192u}) {
    const std::string text = Compressible(size);
    EXPECT_TRUE(Inflate(Deflate(text)) == text) << size;
  }
}

TEST(RawDeflateTest, TruncatedAndForeignDataFail) {
  const std::string text = Compressible(20000);
  const std::string stream = Deflate(text);
  ASSERT_GT(stream.size(), 50u);
  // Every proper prefix of a valid stream must fail, from zero bytes up to one short of the end,
  // because the final block is never completed.
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    ASSERT_TRUE(FailsCleanly([&] { Inflate(stream.substr(0, cut)); })) << "first " << cut << " bytes";
  }
  const std::string big = Deflate(RandomBytes(200 * 1024, 6));
  EXPECT_TRUE(FailsCleanly([&] { Inflate(big.substr(0, big.size() / 2)); }));

  // Raw inflate expects no zlib header, so a zlib-wrapped stream must be refused like any other
  // foreign data.
  const Input garbage[] = {
      {"reserved block type", std::string("\xff\xff\xff\xff", 4)},
      {"stored block with a bad length check", std::string("\x01\x05\x00\x00\x00hello", 10)},
      {"text", "this is not deflate data at all"},
      {"zlib header in front", std::string("\x78\xda\x4b\x4c\x4a\x06\x00", 7)},
  };
  for (const Input& g : garbage) EXPECT_TRUE(FailsCleanly([&] { Inflate(g.bytes); })) << g.name;
}

TEST(RawDeflateTest, OutputBeyondTheExpectedSizeFails) {
  const std::string text = Compressible(10000);
  const std::string stream = Deflate(text);
  // maxOutput is an upper bound on the output: 10000 or more lets the 10000-byte text through,
  // 9999 fails, and 0 fails for any stream that yields data, while an empty stream still passes.
  EXPECT_TRUE(Inflate(stream, 10000) == text);
  EXPECT_TRUE(Inflate(stream, 10001) == text);
  EXPECT_TRUE(FailsCleanly([&] { Inflate(stream, 9999); }));
  EXPECT_TRUE(FailsCleanly([&] { Inflate(stream, 0); }));
  EXPECT_EQ(Inflate(std::string("\x03\x00", 2), 0), "");

  // 16 MB of zeros in about 16 KB: refused long before it is all written.
  const std::string bomb = RunPython(R"(
import sys, zlib
c = zlib.compressobj(9, zlib.DEFLATED, -15)
chunk = bytes(1 << 20)
sys.stdout.buffer.write(b''.join(c.compress(chunk) for _ in range(16)) + c.flush())
)");
  // Checks the input really is a high-ratio stream, so the limit below is tested against one.
  ASSERT_LT(bomb.size(), 30000u);
  KelMemoryStream out(128);
  constexpr uint32_t kLimit = 1 << 20;
  EXPECT_TRUE(FailsCleanly([&] { InflateRaw(Bytes(bomb), Size(bomb), out, kLimit); }));
  // Up to 4096 bytes past the limit may be written before the failure is raised; beyond that the
  // inflater did not stop soon enough.
  EXPECT_LE(out.GetSize(), kLimit + 4096);
  KelMemoryStream whole(128);
  // With a limit of exactly 16 MiB the same stream inflates fully, so the refusal above comes from
  // the limit and not from the data.
  EXPECT_EQ(InflateRaw(Bytes(bomb), Size(bomb), whole, 16u << 20), 16u << 20);
}

TEST(RawDeflateTest, InvalidLevelFails) {
  KelMemoryStream out(128);
  // A level of 42 is out of range and fails with the same empty-message exception.
  EXPECT_TRUE(FailsCleanly([&] { DeflateRaw(Bytes("abc"), 3, out, 42); }));
}

// Output written into a stream that already holds bytes: the cursor ends right
// after the output and the size keeps every byte that was there.
TEST(RawDeflateTest, OutputIntoAStreamThatHoldsData) {
  const std::string plain = Compressible(9000);  // inflates in three rounds
  const std::string packed = Deflate(plain);
  struct Case {
    const char* name;
    uint32_t held;    // bytes in the stream before
    uint32_t cursor;  // where the output goes
  };
  const Case cases[] = {
      {"at the start of a long stream", 20000, 0},
      {"inside, output ends before the old end", 20000, 100},
      {"inside, output passes the old end", 10000, 5000},
      {"appended at the end", 3000, 3000},
      {"short stream, cursor inside", 10, 4},
  };
  enum Op { kDeflate, kInflate };
  for (Op op : {kDeflate, kInflate}) {
    const std::string& input = op == kDeflate ? plain : packed;
    const std::string& expected = op == kDeflate ? packed : plain;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (op == kDeflate ? "deflate, " : "inflate, ") << c.name);
      const std::string before(c.held, 'X');
      KelMemoryStream out(128);
      out.Write(before.data(), c.held);
      // Seek only moves the cursor, so the bytes after it stay part of the stream.
      out.Seek(c.cursor);
      ASSERT_TRUE(out.IsGood());
      const uint32_t produced = op == kDeflate ? DeflateRaw(Bytes(input), Size(input), out, 9)
                                               : InflateRaw(Bytes(input), Size(input), out);
      ASSERT_EQ(produced, expected.size());
      // The cursor must end right after the output, and the size grows only if that point passes
      // the old end: held 10000, cursor 5000 and 9000 inflated bytes give end and size 14000.
      const uint32_t end = c.cursor + produced;
      EXPECT_TRUE(out.IsGood());
      EXPECT_EQ(out.GetPosition(), end);
      EXPECT_EQ(out.GetSize(), std::max(c.held, end));
      const std::string after = Contents(out);
      EXPECT_TRUE(after.substr(0, c.cursor) == before.substr(0, c.cursor));
      EXPECT_TRUE(after.substr(c.cursor, produced) == expected);
      // Old bytes past the output are checked only when the old stream reached beyond it.
      if (c.held > end) {
        EXPECT_TRUE(after.substr(end) == before.substr(end));
      }
    }
  }
}

}  // namespace
