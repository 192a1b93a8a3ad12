// The memory stream: growth, bounds, the sticky flag, the compact encoding, file loading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/KelMemoryStream.h"
#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::RunPython;

// Turns the hex text that Python prints back into raw bytes, two digits per byte. The loop needs i
// + 1 < size, so a trailing odd digit is dropped: "abc" yields one byte.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A stream over bytes that live as long as it does.
struct Over {
  // The members are constructed in declaration order, so bytes is filled before stream is built
  // over bytes.data(). The bytes also outlive the stream, because members are destroyed in reverse
  // order.
  explicit Over(std::string b)
      : bytes(std::move(b)), stream(bytes.data(), static_cast<uint32_t>(bytes.size())) {}
  std::string bytes;
  KelMemoryStream stream;
};

// An encoder for counts written from the format's description, independent of our reader.
const char* const kPythonEncoder =
    "import struct, sys\n"
    "def count(v):\n"
    "    if v < 0x8000: return struct.pack('<H', v)\n"
    "    if v < 1 << 22: return struct.pack('<HB', 0x8000 | v >> 8, v & 0xFF)\n"
    "    if v < 1 << 29: return struct.pack('<HH', 0xC000 | v >> 16, v & 0xFFFF)\n"
    "    raise ValueError(v)\n";

// Each value sits on or next to a form boundary. 0x7FFF is the last two-byte value and 0x3FFFFF
// the last three-byte one, while 0x1FFFFFFF is the largest below 1 << 29, which the encoder still
// accepts.
TEST(KelMemoryStreamTest, CountsMatchAnIndependentEncoder) {
  const std::vector<uint32_t> values = {0,        1,         0x7F,       0xFF,      0x100,
                                        0x7FFE,   0x7FFF,    0x8000,     0x8001,    0xFFFF,
                                        0x10000,  0x123456,  0x3FFFFF,   0x400000,  0x400001,
                                        0xFFFFFF, 0x1000000, 0x12345678, 0x1FFFFFFF};
  std::string args;
  for (uint32_t v : values) args += std::to_string(v) + " ";
  // The script reads the values from stdin and prints one hex line per value, in the same order as
  // the values vector.
  const std::string out =
      RunPython(std::string(kPythonEncoder) +
                    "for v in sys.stdin.read().split(): print(count(int(v)).hex())\n",
                {}, args);
  std::istringstream lines(out);
  for (uint32_t v : values) {
    SCOPED_TRACE("value " + std::to_string(v));
    std::string hex;
    ASSERT_TRUE(lines >> hex);
    const std::string bytes = Unhex(hex);
    // This checks the encoder's own form choice. For example, 0x8000 is not below 0x8000, so it
    // takes three bytes: the word 0x8080 little-endian, then 0x00.
    EXPECT_EQ(bytes.size(), v < 0x8000 ? 2u : v < (1u << 22) ? 3u : 4u);
    // Appending "tail" leaves bytes after the count, so the position check shows that ReadCount
    // stops right after the encoded form rather than at the buffer end.
    Over sBytes(bytes + "tail");
    KelMemoryStream& s = sBytes.stream;
    EXPECT_EQ(s.ReadCount(), v);
    EXPECT_TRUE(s.IsGood());
    EXPECT_EQ(s.GetPosition(), bytes.size());
  }
}

// Traced by the encoder above, "\x34\x92\x56" reads as the word 0x9234, whose top bits 10 select
// three bytes, giving (0x1234 << 8) | 0x56 = 0x123456. "\x00\xE0" gives 0xE000, whose top bits 111
// belong to no form.
TEST(KelMemoryStreamTest, CountDecodingOfDamagedInput) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t value;  // checked only when good
    bool good;
  };
  const Case cases[] = {
      {"two-byte form", std::string("\x05\x00", 2), 5, true},
      {"three-byte form", "\x34\x92\x56", 0x123456, true},
      {"four-byte form", std::string("\x00\xC0\x01\x00", 4), 1, true},
      {"marker 111", std::string("\x00\xE0", 2), 0, false},
      {"marker 111 with more bytes", std::string("\xFF\xFF\x00\x00", 4), 0, false},
      {"nothing", "", 0, false},
      {"one byte", "\x05", 0, false},
      {"three-byte form cut", std::string("\x00\x80", 2), 0, false},
      {"four-byte form cut after three", std::string("\x00\xC0\x01", 3), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Over sBytes(c.bytes);
    KelMemoryStream& s = sBytes.stream;
    // The value returned by a failed read is not pinned, so it is compared only in the good cases.
    const uint32_t value = s.ReadCount();
    EXPECT_EQ(s.IsGood(), c.good);
    if (c.good) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// The script writes three strings back to back, each as a count followed by its bytes. The last
// one has 256 * 200 = 51200 bytes, which is at least 0x8000 and so takes the three-byte count
// form.
TEST(KelMemoryStreamTest, StringsMatchAnIndependentEncoder) {
  const std::string out = RunPython(std::string(kPythonEncoder) +
                                    "for s in [b'', b'abc', bytes(range(256)) * 200]:\n"
                                    "    sys.stdout.write((count(len(s)) + s).hex() + '\\n')\n");
  std::istringstream lines(out);
  std::string hex;
  std::string all;
  std::vector<size_t> lengths;
  while (lines >> hex) all += Unhex(hex);
  Over sBytes(all);
  KelMemoryStream& s = sBytes.stream;
  // a starts as "x", so reading the empty string must clear it rather than leave it untouched.
  std::string a = "x", b, c;
  s.ReadString(a);
  s.ReadString(b);
  s.ReadString(c);
  ASSERT_TRUE(s.IsGood());
  EXPECT_EQ(a, "");
  EXPECT_EQ(b, "abc");
  ASSERT_EQ(c.size(), 51200u);
  // Byte i must equal i % 256 because Python repeated range(256) two hundred times.
  for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(c[i]), i % 256);
  EXPECT_EQ(s.GetRemaining(), 0u);
}

TEST(KelMemoryStreamTest, ShortStringFailsAndLeavesTheOutputAlone) {
  // The count is 3, but only "ab" follows it.
  Over sBytes(std::string("\x03\x00\x61\x62", 4));
  KelMemoryStream& s = sBytes.stream;
  std::string out = "unchanged";
  s.ReadString(out);
  EXPECT_FALSE(s.IsGood());
  EXPECT_EQ(out, "unchanged");
  // A failed stream refuses further reads until it is rewound.
  s.Rewind();
  // Rewind both resets the cursor and clears the failure, so the same count reads again as 3.
  EXPECT_EQ(s.ReadCount(), 3u);
  EXPECT_TRUE(s.IsGood());
}

// The stream starts with no buffer at all. Single-byte writes make it grow, and seen records each
// distinct capacity, which pins the exact growth steps.
TEST(KelMemoryStreamTest, GrowthFollowsTheSpecifiedCapacities) {
  KelMemoryStream s(0);
  EXPECT_EQ(s.GetCapacity(), 0u);
  EXPECT_EQ(s.GetData(), nullptr);
  std::vector<uint32_t> seen;
  for (int i = 0; i < 20; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    s.Write(&byte, 1);
    if (seen.empty() || seen.back() != s.GetCapacity()) seen.push_back(s.GetCapacity());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 4, 6, 9, 12, 16, 20}));
  EXPECT_EQ(s.GetSize(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s.GetData()[i], i);

  // Writes that exactly fill the capacity do not grow the stream. The seventeenth byte moves it
  // from 16 to 20, and the earlier bytes carry over into the new buffer.
  KelMemoryStream full(16);
  const std::string sixteen(16, 'x');
  full.Write(sixteen.data(), 16);
  EXPECT_EQ(full.GetCapacity(), 16u);
  full.Write("y", 1);
  EXPECT_EQ(full.GetCapacity(), 20u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(full.GetData()), full.GetSize()), sixteen + "y");
}

TEST(KelMemoryStreamTest, OutsideMemoryCannotGrowButAnEmptyStreamCan) {
  // The stream does not own memory given by pointer and length, so an 11-byte write into 10 bytes
  // fails instead of reallocating. outside[0] staying 0 shows that nothing was partly written.
  char outside[10] = {};
  KelMemoryStream fixed(outside, 10);
  const std::string eleven(11, 'z');
  fixed.Write(eleven.data(), 11);
  EXPECT_FALSE(fixed.IsGood());
  EXPECT_EQ(fixed.GetData(), reinterpret_cast<uint8_t*>(outside));
  EXPECT_EQ(outside[0], 0);

  // Only rewinding clears the failure before the fitting 10-byte write is tried.
  fixed.Rewind();
  fixed.Write(eleven.data(), 10);  // fits: writes into the outside memory
  EXPECT_TRUE(fixed.IsGood());
  EXPECT_EQ(outside[9], 'z');

  // A stream made with capacity 0 holds no outside memory, so it is free to allocate.
  KelMemoryStream empty(0);
  empty.Write(eleven.data(), 11);
  EXPECT_TRUE(empty.IsGood());
  EXPECT_EQ(empty.GetSize(), 11u);

  // Reserving nothing needs a data pointer.
  KelMemoryStream none(0);
  EXPECT_FALSE(none.Reserve(0));
  EXPECT_FALSE(none.IsGood());
}

// Every write uses the stream's own buffer as its source while that buffer has to grow. Six
// doublings take 4 bytes to 4 * 2^6 = 256, and the source must be copied before the old buffer
// goes away.
TEST(KelMemoryStreamTest, WritingItsOwnBytesSurvivesGrowth) {
  KelMemoryStream s(4);
  s.Write("abcd", 4);
  for (int i = 0; i < 6; ++i) s.Write(s.GetData(), s.GetSize());  // each write must grow
  ASSERT_TRUE(s.IsGood());
  ASSERT_EQ(s.GetSize(), 256u);
  for (uint32_t i = 0; i < s.GetSize(); ++i) ASSERT_EQ(s.GetData()[i], "abcd"[i % 4]);
  // Writing 200 bytes from the start at position 1 overlaps the source and destination. The result
  // "aabcdabcd" shows the pattern shifted by one; a forward byte-by-byte copy would have smeared
  // it into "aaaaaaaaa".
  s.Seek(1);
  s.Write(s.GetData(), 200);  // overlapping copy within the buffer
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetData()), 9), "aabcdabcd");
}

TEST(KelMemoryStreamTest, CursorAndValidity) {
  Over sBytes("0123456789");
  KelMemoryStream& s = sBytes.stream;
  EXPECT_EQ(s.GetData()[0], '0');
  // GetData always gives the buffer start, whatever the cursor.
  s.Skip(4);
  EXPECT_EQ(s.GetData()[0], '0');  // the start, not the cursor
  EXPECT_EQ(s.GetRemaining(), 6u);
  // 4 + 7 = 11 passes the 10-byte end, so the skip fails, and GetRemaining then reports 0 rather
  // than a negative amount.
  s.Skip(7);
  EXPECT_FALSE(s.IsGood());
  EXPECT_EQ(s.GetRemaining(), 0u);
  // A failed stream refuses even a zero-length read.
  EXPECT_EQ(s.ReadBytes(0), nullptr);
  // Seeking to exactly the end, position 10, is allowed and clears the failure. Seeking to 11
  // fails.
  s.Seek(10);
  EXPECT_TRUE(s.IsGood());
  EXPECT_EQ(s.GetRemaining(), 0u);
  s.Seek(11);
  EXPECT_FALSE(s.IsGood());
  s.Seek(2);
  EXPECT_TRUE(s.IsGood());
  const uint8_t* p = s.ReadBytes(3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 3), "234");
  // Reading 6 bytes from position 5 would need 11 bytes.
  EXPECT_EQ(s.ReadBytes(6), nullptr);
  EXPECT_FALSE(s.IsGood());
  EXPECT_EQ(s.GetPosition(), 5u);  // a failed read does not move
  s.Rewind();
  EXPECT_TRUE(s.IsGood());
  EXPECT_EQ(s.GetPosition(), 0u);
}

// Sums of a position and a huge count must not wrap around to a small offset.
TEST(KelMemoryStreamTest, HugeCountsAndPositionsFailCleanly) {
  const std::string text = "0123456789";
  {
    Over sBytes(text);
    KelMemoryStream& s = sBytes.stream;
    s.Skip(1);
    // 1 + 0xFFFFFFFF wraps to 0 in 32 bits. A bound check written as position + count <= size
    // would therefore pass, yet the read has to fail.
    EXPECT_EQ(s.ReadBytes(0xFFFFFFFFu), nullptr);
    EXPECT_FALSE(s.IsGood());
  }
  {
    Over sBytes(text);
    KelMemoryStream& s = sBytes.stream;
    s.Skip(1);
    s.Skip(0xFFFFFFFFu);
    EXPECT_FALSE(s.IsGood());
    EXPECT_EQ(s.GetRemaining(), 0u);
  }
  {
    // A string whose count runs far past the end.
    Over sBytes(std::string("\xFF\xDF\xFF\xFF", 4) + "abc");
    KelMemoryStream& s = sBytes.stream;
    std::string out = "same";
    // The count bytes read as the word 0xDFFF, whose top bits 110 select four bytes. That gives
    // (0x1FFF << 16) | 0xFFFF = 0x1FFFFFFF, far beyond the 3 bytes that follow.
    s.ReadString(out);
    EXPECT_FALSE(s.IsGood());
    EXPECT_EQ(out, "same");
  }
  {
    // Growth whose target passes 4 GiB fails before allocating.
    KelMemoryStream s(16);
    s.Write("abcdefghijklmnop", 16);
    // Position 16 plus 0xFFFFFFF0 wraps to 0 in 32 bits. The request fails, and capacity, size and
    // position all keep their old values.
    EXPECT_EQ(s.GetWritePointer(0xFFFFFFF0u), nullptr);
    EXPECT_FALSE(s.IsGood());
    EXPECT_EQ(s.GetCapacity(), 16u);
    EXPECT_EQ(s.GetSize(), 16u);
    EXPECT_EQ(s.GetPosition(), 16u);
  }
  {
    KelMemoryStream s(16);
    // This stream holds 16 bytes of capacity but a size of 0, so any seek past 0 is out of range.
    s.Seek(0xFFFFFFF0u);
    EXPECT_FALSE(s.IsGood());
    s.Rewind();
    // A huge AdvanceWrite fails without moving the position or the size.
    s.AdvanceWrite(0xFFFFFFFFu);
    EXPECT_FALSE(s.IsGood());
    EXPECT_EQ(s.GetPosition(), 0u);
    EXPECT_EQ(s.GetSize(), 0u);
    s.Rewind();
    s.Write("0123456789", 10);
    // After 10 bytes are written into capacity 16, advancing by 6 reaches the capacity exactly and
    // extends the size to 16. One more byte fails instead of growing the stream.
    s.AdvanceWrite(6);
    EXPECT_TRUE(s.IsGood());
    EXPECT_EQ(s.GetSize(), 16u);
    s.AdvanceWrite(1);
    EXPECT_FALSE(s.IsGood());
    EXPECT_EQ(s.GetSize(), 16u);
  }
}

TEST(KelMemoryStreamTest, ResizeGrowsWhateverTheCursor) {
  KelMemoryStream s(100);
  // Resize grows past the initial capacity of 100 and leaves the cursor at 0.
  s.Resize(150);
  EXPECT_TRUE(s.IsGood());
  EXPECT_EQ(s.GetSize(), 150u);
  EXPECT_GE(s.GetCapacity(), 150u);
  EXPECT_EQ(s.GetPosition(), 0u);
  std::memset(s.GetData(), 1, s.GetSize());  // ASan: every byte of the size is ours

  s.Seek(120);
  // Shrinking below the cursor pulls the cursor back to the new size, so 120 becomes 50.
  s.Resize(50);
  EXPECT_EQ(s.GetSize(), 50u);
  EXPECT_EQ(s.GetPosition(), 50u);
}

TEST(KelMemoryStreamTest, ReserveCapacityAllocatesTheKnownSizeOnce) {
  KelMemoryStream s(0);
  // ReserveCapacity allocates exactly the requested amount. Ten 100-byte writes then fill it
  // without moving the buffer.
  ASSERT_TRUE(s.ReserveCapacity(1000));
  EXPECT_EQ(s.GetCapacity(), 1000u);
  const uint8_t* before = s.GetData();
  const std::string chunk(100, 'q');
  for (int i = 0; i < 10; ++i) s.Write(chunk.data(), 100);
  EXPECT_EQ(s.GetData(), before);
  EXPECT_EQ(s.GetCapacity(), 1000u);
  // A request smaller than the current capacity succeeds and does not shrink the buffer.
  EXPECT_TRUE(s.ReserveCapacity(10));  // already there

  char outside[4] = {};
  KelMemoryStream fixed(outside, 4);
  // Memory given by pointer cannot be reserved beyond its length.
  EXPECT_FALSE(fixed.ReserveCapacity(5));
}

TEST(KelMemoryStreamTest, WritePointerAndNumbers) {
  KelMemoryStream s(0);
  s.WriteNumber<uint8_t>(0x01);
  s.WriteNumber<uint16_t>(0x0302);
  s.WriteNumber<uint32_t>(0x07060504u);
  s.WriteNumber<uint64_t>(0x0F0E0D0C0B0A0908ull);
  // GetWritePointer extends the size by 2 and returns where those bytes go, so the caller fills
  // them in place.
  uint8_t* p = s.GetWritePointer(2);
  ASSERT_NE(p, nullptr);
  p[0] = 0x10;
  p[1] = 0x11;
  // Python packs the same values little-endian, which gives 1 + 2 + 4 + 8 + 1 + 1 = 17 bytes.
  const std::string expected = Unhex(RunPython(
      "import struct, sys; sys.stdout.write(struct.pack('<BHIQBB', 1, 0x0302, 0x07060504, "
      "0x0F0E0D0C0B0A0908, 0x10, 0x11).hex())"));
  ASSERT_EQ(s.GetSize(), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetData()), s.GetSize()), expected);

  s.Rewind();
  EXPECT_EQ(s.ReadNumber<uint8_t>(), 0x01);
  EXPECT_EQ(s.ReadNumber<uint16_t>(), 0x0302);
  EXPECT_EQ(s.ReadNumber<uint32_t>(), 0x07060504u);
  EXPECT_EQ(s.ReadNumber<uint64_t>(), 0x0F0E0D0C0B0A0908ull);
  // After 15 bytes are read, only 2 remain, so the 4-byte read fails and returns 0.
  EXPECT_EQ(s.ReadNumber<uint32_t>(), 0u);  // only two bytes left
  EXPECT_FALSE(s.IsGood());
  EXPECT_EQ(s.GetWritePointer(1), nullptr);  // a failed stream refuses writes
}

TEST(KelMemoryStreamTest, SwapExchangesEverything) {
  KelMemoryStream a(8);
  a.Write("abc", 3);
  char outside[5] = {'v', 'w', 'x', 'y', 'z'};
  KelMemoryStream b(outside, 5);
  // b fails here because 9 bytes is more than its 5.
  b.Skip(9);
  // Swap exchanges the buffer, size, capacity, position and failure flag. b can therefore keep
  // writing at position 3 into a's old buffer.
  a.Swap(b);
  EXPECT_EQ(a.GetData(), reinterpret_cast<uint8_t*>(outside));
  EXPECT_EQ(a.GetSize(), 5u);
  EXPECT_FALSE(a.IsGood());
  EXPECT_EQ(b.GetSize(), 3u);
  EXPECT_EQ(b.GetCapacity(), 8u);
  EXPECT_EQ(b.GetPosition(), 3u);
  EXPECT_TRUE(b.IsGood());
  b.Write("d", 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.GetData()), 4), "abcd");
}

TEST(KelMemoryStreamTest, TakesOwnershipOfABuffer) {
  void* buffer = std::malloc(32);
  std::memcpy(buffer, "hello", 5);
  // This constructor takes a malloc'd buffer together with its capacity and used size. Only the
  // first 5 bytes count as data.
  KelMemoryStream s(buffer, 32, 5);
  EXPECT_EQ(s.GetSize(), 5u);
  EXPECT_EQ(s.GetCapacity(), 32u);
  std::string out(reinterpret_cast<const char*>(s.ReadBytes(5)), 5);
  EXPECT_EQ(out, "hello");
  // Freed by the destructor; ASan reports a leak otherwise.
}

TEST(KelMemoryStreamTest, ContainersReadCountThenElements) {
  auto readString = [](KelMemoryStream& s, std::string& out) { s.ReadString(out); };
  auto readU16 = [](KelMemoryStream& s, uint16_t& out) { out = s.ReadNumber<uint16_t>(); };

  // The bytes hold a count of 2, then "a" with its count of 1, then "bc" with its count of 2.
  // Reading replaces the earlier "old" element.
  Over listBytes(std::string("\x02\x00\x01\x00\x61\x02\x00\x62\x63", 9));
  KelMemoryStream& list = listBytes.stream;
  std::vector<std::string> strings = {"old"};
  list.ReadVector(strings, readString);
  EXPECT_TRUE(list.IsGood());
  EXPECT_EQ(strings, (std::vector<std::string>{"a", "bc"}));

  // The count says 3, but only one element follows. The elements read before the failure remain,
  // so the vector is {"a"}.
  Over cutBytes(std::string("\x03\x00\x01\x00\x61", 5));
  KelMemoryStream& cut = cutBytes.stream;
  cut.ReadVector(strings, readString);
  EXPECT_FALSE(cut.IsGood());
  EXPECT_EQ(strings, (std::vector<std::string>{"a"}));

  // A huge count is not reserved up front; the reading stops at the end.
  Over hugeBytes(std::string("\xFF\xDF\xFF\xFF\x01\x00", 6));
  KelMemoryStream& huge = hugeBytes.stream;
  std::vector<uint16_t> numbers;
  // The count reads as 0x1FFFFFFF. After the single number 1, the next read fails and the loop
  // ends.
  huge.ReadVector(numbers, readU16);
  EXPECT_FALSE(huge.IsGood());
  EXPECT_EQ(numbers, (std::vector<uint16_t>{1}));

  // The bytes hold a count of 3 and the pairs a=7, a=8, b=9. The result keeps a=7, so a repeated
  // key keeps its first value.
  Over pairsBytes(
      std::string("\x03\x00\x01\x00\x61\x07\x00\x01\x00\x61\x08\x00\x01\x00\x62\x09\x00", 17));
  KelMemoryStream& pairs = pairsBytes.stream;
  std::map<std::string, uint16_t> map;
  pairs.ReadMap(map, readString, readU16);
  EXPECT_TRUE(pairs.IsGood());
  EXPECT_EQ(map, (std::map<std::string, uint16_t>{{"a", 7}, {"b", 9}}));
}

// Only a regular file is loaded: a FIFO in its place fails at once.
TEST(KelMemoryStreamTest, LoadFromFileNeverWaitsOnAFifo) {
  Kel::Test::TempDir dir;
  const std::string fifo = (dir.Path() / "list.xbc").string();
  // Opening a FIFO for reading blocks until some writer appears, so loading has to refuse it
  // before it gets to that point.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  KelMemoryStream s(16);
  // loaded starts true, so a false result shows the call actually ran and returned.
  bool loaded = true;
  EXPECT_TRUE(Kel::Test::ReturnsAtOnce(fifo, [&] { loaded = s.LoadFromFile(fifo); }));
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(s.IsGood());
}

TEST(KelMemoryStreamTest, LoadFromFile) {
  Kel::Test::TempDir dir;
  // A fixed seed gives the same 5000 bytes on every run.
  const std::string data = RunPython(
      "import sys, random; r = random.Random(5); "
      "sys.stdout.write(bytes(r.randrange(256) for _ in range(5000)).hex())");
  Kel::Test::WriteFileBytes(dir.Path() / "data.bin", Unhex(data));
  Kel::Test::WriteFileBytes(dir.Path() / "empty.bin", "");

  KelMemoryStream s(0);
  // The 40 bytes already in the stream must be replaced by the file's contents, and the position
  // must be reset to 0.
  s.Write("previous content that is longer than nothing", 40);
  ASSERT_TRUE(s.LoadFromFile((dir.Path() / "data.bin").string()));
  EXPECT_EQ(s.GetPosition(), 0u);
  EXPECT_EQ(Kel::Test::ToHex(std::string(reinterpret_cast<char*>(s.GetData()), s.GetSize())), data);

  // Names on disk may differ from the lower-cased path in case.
  Kel::Test::WriteFileBytes(dir.Path() / "Mixed.BIN", "abc");
  KelMemoryStream mixed(0);
  ASSERT_TRUE(mixed.LoadFromFile((dir.Path() / "mixed.bin").string()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mixed.GetData()), mixed.GetSize()), "abc");

  // A missing file fails, marks the stream bad and leaves the size at 0.
  KelMemoryStream missing(16);
  EXPECT_FALSE(missing.LoadFromFile((dir.Path() / "nothing.bin").string()));
  EXPECT_FALSE(missing.IsGood());
  EXPECT_EQ(missing.GetSize(), 0u);

  KelMemoryStream noBuffer(0);
  // An empty file fails on a stream with no buffer but loads on a stream that has one. This
  // matches how Reserve(0) behaves above.
  EXPECT_FALSE(noBuffer.LoadFromFile((dir.Path() / "empty.bin").string()));
  EXPECT_EQ(noBuffer.GetSize(), 0u);

  KelMemoryStream withBuffer(4);
  EXPECT_TRUE(withBuffer.LoadFromFile((dir.Path() / "empty.bin").string()));
  EXPECT_EQ(withBuffer.GetSize(), 0u);

  KelMemoryStream folder(16);
  // A directory is refused like any other non-regular file.
  EXPECT_FALSE(folder.LoadFromFile(dir.Str()));
  EXPECT_EQ(folder.GetSize(), 0u);
}

// A file past the caller's limit is not read at all: nothing is allocated
// for it; one at the limit loads.
TEST(KelMemoryStreamTest, LoadFromFileKeepsToTheLimit) {
  Kel::Test::TempDir dir;
  const std::string path = (dir.Path() / "list.xbc").string();
  Kel::Test::WriteFileBytes(path, std::string(1000, 'x'));
  KelMemoryStream over(0);
  // The limit is inclusive. 1000 bytes against 999 fails with kErrorFileTooLarge and leaves the
  // capacity at 0, while a limit of 1000 loads.
  EXPECT_FALSE(over.LoadFromFile(path, 999));
  EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kErrorFileTooLarge);
  EXPECT_FALSE(over.IsGood());
  EXPECT_EQ(over.GetCapacity(), 0u);
  EXPECT_EQ(over.GetSize(), 0u);
  KelMemoryStream at(0);
  ASSERT_TRUE(at.LoadFromFile(path, 1000));
  EXPECT_EQ(at.GetSize(), 1000u);
}

// A file that yields fewer bytes than its size claims must not give a good
// stream padded with bytes nobody wrote. Attribute files under /sys report a
// page-sized length and hold a short text.
TEST(KelMemoryStreamTest, LoadFromFileFailsOnAShortRead) {
  const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat st {};
  // The test is skipped unless the reported size exceeds 64 bytes, since only then can a short
  // read be told apart from a whole one.
  if (::stat(path.c_str(), &st) != 0 || st.st_size <= 64) GTEST_SKIP() << "no short-read file here";
  KelMemoryStream s(0);
  EXPECT_FALSE(s.LoadFromFile(path));
  EXPECT_FALSE(s.IsGood());
  // A failed load leaves whatever was read, which is fewer bytes than reported, with the cursor
  // back at 0.
  EXPECT_LT(s.GetSize(), static_cast<uint32_t>(st.st_size));
  EXPECT_EQ(s.GetPosition(), 0u);
}

}  // namespace
