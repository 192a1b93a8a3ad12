// The local-header scan on bytes in memory: what it takes, what it passes
// over, and where it puts the new directory.
#include "packages/ZipRebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Kel::RebuildZipDirectory;
using Kel::ZipRebuiltDirectory;

// Appends v low byte first, the byte order of every zip header field; Put32 below does the same
// over four bytes.
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A local header packed field by field, then the name, extra and data.
std::string Local(const std::string& name, const std::string& data, uint16_t method = 0,
                  uint32_t crc = 0x11223344, const std::string& extra = "",
                  uint32_t claimedSize = 0xFFFFFFFF) {
  // Fields go in local-header order: signature, version 20, flags, method, time, date, CRC,
  // compressed size, uncompressed size, then name and extra lengths, 30 bytes before the name.
  // Time and date are nonzero so the first test can show the scan leaves them 0.
  std::string s;
  Put32(s, 0x04034b50);
  Put16(s, 20);
  Put16(s, 0);
  Put16(s, method);
  Put16(s, 0x1234);
  Put16(s, 0x5678);
  Put32(s, crc);
  // The default 0xFFFFFFFF means the real data length; any other value lets a header claim more
  // data than follows it.
  Put32(s, claimedSize == 0xFFFFFFFF ? static_cast<uint32_t>(data.size()) : claimedSize);
  // Uncompressed size is the data length plus 7 so a test can tell it from the compressed size:
  // "hello" gives 5 and 12.
  Put32(s, static_cast<uint32_t>(data.size() + 7));
  Put16(s, static_cast<uint16_t>(name.size()));
  Put16(s, static_cast<uint16_t>(extra.size()));
  return s + name + extra + data;
}

ZipRebuiltDirectory Scan(const std::string& file) {
  ZipRebuiltDirectory out;
  const bool ok = RebuildZipDirectory(
      file.size(),
      [&](uint64_t offset, void* buffer, size_t count) {
        // Refuses any range reaching past the end. Offset is checked against the size first, so
        // size minus offset cannot wrap, as offset plus count could.
        if (offset > file.size() || count > file.size() - offset) return false;
        std::memcpy(buffer, file.data() + offset, count);
        return true;
      },
      out);
  // A failed scan is recorded here, but what was filled in is still returned so each test goes on
  // to its own checks.
  EXPECT_TRUE(ok);
  return out;
}

std::string Names(const ZipRebuiltDirectory& d) {
  std::string s;
  // Each entry becomes name@offset and a space, so an empty directory gives an empty string.
  for (const auto& e : d.entries) s += e.name + "@" + std::to_string(e.localHeaderOffset) + " ";
  return s;
}

TEST(ZipRebuildTest, EntriesOneAfterAnotherAreTakenWithTheirHeaderFields) {
  const std::string a = Local("a", "hello", 8, 0xCAFEBABE);
  const std::string b = Local("dir/b", std::string(300, 'x'));
  // The trailing bytes, though they hold a central-directory signature, add no entry and lie past
  // where the new directory goes.
  const ZipRebuiltDirectory d = Scan(a + b + "old directory bytes PK\x01\x02");
  ASSERT_EQ(Names(d), "a@0 dir/b@" + std::to_string(a.size()) + " ");
  const auto& e = d.entries[0];
  EXPECT_EQ(e.signature, 0x02014b50u);
  EXPECT_EQ(e.method, 8u);
  EXPECT_EQ(e.crc32, 0xCAFEBABEu);
  EXPECT_EQ(e.compressedSize, 5u);
  EXPECT_EQ(e.uncompressedSize, 12u);
  EXPECT_EQ(e.nameLength, 1u);
  // Fields the local header has no say in are 0.
  EXPECT_EQ(e.versionNeeded, 0u);
  EXPECT_EQ(e.modificationTime, 0u);
  EXPECT_EQ(e.modificationDate, 0u);
  EXPECT_EQ(d.end.signature, 0x06054b50u);
  EXPECT_EQ(d.end.totalEntries, 2u);
  EXPECT_EQ(d.end.entriesOnDisk, 2u);
  // Each central record is 46 fixed bytes plus its name: 47 for "a" and 51 for "dir/b", 98 in all.
  EXPECT_EQ(d.end.directorySize, 46u + 1 + 46 + 5);
  // Right after the last taken data: a is 30+1+5=36 bytes and b is 30+5+300=335, so 371.
  EXPECT_EQ(d.end.directoryOffset, a.size() + b.size());
  EXPECT_EQ(d.end.commentLength, 0u);
}

TEST(ZipRebuildTest, DamagedCandidatesArePassedOverAndLaterEntriesFound) {
  const std::string a = Local("a", "first");
  const std::string b = Local("b", "second");
  const std::string full = Local("z", "data that never made it to the disk");
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
    uint32_t directoryOffset;
  };
  // In the big case the 33-byte header (30 plus "big") claims 5000 bytes the file lacks, so it is
  // passed over and b is found at 33. In the extra case x takes 30+1+5+2=38 bytes. The outer case
  // shows a header lying within taken data is never read as an entry.
  const Case cases[] = {
      {"header cut short at the end (a crash while appending)", a + full.substr(0, 20), "a@0 ",
       static_cast<uint32_t>(a.size())},
      {"name cut short at the end", a + full.substr(0, 31), "a@0 ", static_cast<uint32_t>(a.size())},
      {"data cut short at the end", a + full.substr(0, full.size() - 1), "a@0 ",
       static_cast<uint32_t>(a.size())},
      {"stray P right before a header", a + "P" + b,
       "a@0 b@" + std::to_string(a.size() + 1) + " ", static_cast<uint32_t>(a.size() + 1 + b.size())},
      {"PK and a wrong byte right before a header", a + "PK\x03" + b,
       "a@0 b@" + std::to_string(a.size() + 3) + " ", static_cast<uint32_t>(a.size() + 3 + b.size())},
      {"header claiming more than the file holds before an entry",
       Local("big", "", 0, 0, "", 5000) + b, "b@33 ", static_cast<uint32_t>(33 + b.size())},
      {"unused spans between entries", std::string(100, 'G') + a + std::string(40, 'G') + b,
       "a@100 b@" + std::to_string(140 + a.size()) + " ",
       static_cast<uint32_t>(140 + a.size() + b.size())},
      {"a header inside taken data is data", Local("outer", b) + a,
       "outer@0 a@" + std::to_string(Local("outer", b).size()) + " ",
       static_cast<uint32_t>(Local("outer", b).size() + a.size())},
      {"local extra field skipped", Local("x", "12", 0, 0, "EXTRA") + b,
       "x@0 b@" + std::to_string(30 + 1 + 5 + 2) + " ", static_cast<uint32_t>(38 + b.size())},
      {"nothing but junk", std::string(500, 'P'), "", 0},
      {"empty file", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZipRebuiltDirectory d = Scan(c.file);
    EXPECT_EQ(Names(d), c.expected);
    EXPECT_EQ(d.end.directoryOffset, c.directoryOffset);
    EXPECT_EQ(d.end.totalEntries, d.entries.size());
  }
}

// A large file is served without being stored: zeros and a few headers.
TEST(ZipRebuildTest, EntriesOfMoreThan128MillionBytesAreNotTaken) {
  // The two sizes straddle the limit: exactly 128,000,000 is taken, one byte more is not, and
  // small is found either way.
  for (uint32_t claimed : {128000000u, 128000001u}) {
    SCOPED_TRACE(claimed);
    const std::string big = Local("big", "", 0, 0, "", claimed);
    // Offset just past the big entry's claimed data, where small starts: 33 plus the claim.
    const uint64_t afterBig = big.size() + uint64_t{claimed};
    const std::string small = Local("small", "tail");
    const uint64_t size = afterBig + small.size();
    ZipRebuiltDirectory d;
    ASSERT_TRUE(RebuildZipDirectory(
        size,
        [&](uint64_t offset, void* buffer, size_t count) {
          auto* out = static_cast<char*>(buffer);
          // Every read is zeros with the two headers laid over whatever part of the range they
          // cover, so no buffer of the claimed size is ever held.
          std::memset(out, 0, count);
          // Copies the part of `part` (placed at `where`) that falls in the range.
          auto overlay = [&](const std::string& part, uint64_t where) {
            const uint64_t from = std::max(offset, where);
            // The overlap of the read range with the part; it is empty when from is not below to.
            const uint64_t to = std::min(offset + count, where + part.size());
            if (from < to) std::memcpy(out + (from - offset), part.data() + (from - where), to - from);
          };
          overlay(big, 0);
          overlay(small, afterBig);
          return true;
        },
        d));
    if (claimed == 128000000u) {
      EXPECT_EQ(Names(d), "big@0 small@" + std::to_string(afterBig) + " ");
    } else {
      EXPECT_EQ(Names(d), "small@" + std::to_string(afterBig) + " ");
    }
    // small ends the file, so in both cases the directory starts at the file's end.
    EXPECT_EQ(d.end.directoryOffset, size);
  }
}

// The end record counts entries in 16 bits: a file with more headers than
// that keeps the first 65535, and the directory goes after the last of them.
TEST(ZipRebuildTest, NoMoreEntriesThanTheCountsCanHold) {
  // 31 bytes each: the 30-byte header plus the one-letter name, with no data.
  const std::string one = Local("x", "");
  std::string file;
  // About two million bytes, reserved once so the loop appends without regrowing.
  file.reserve(one.size() * 65537);
  for (int i = 0; i < 65537; ++i) file += one;
  const ZipRebuiltDirectory d = Scan(file);
  EXPECT_EQ(d.entries.size(), 65535u);
  EXPECT_EQ(d.end.totalEntries, 65535u);
  EXPECT_EQ(d.end.entriesOnDisk, 65535u);
  EXPECT_EQ(d.end.directoryOffset, one.size() * 65535);
  // 46 plus a one-byte name for each kept entry.
  EXPECT_EQ(d.end.directorySize, 47u * 65535);
}

TEST(ZipRebuildTest, ReadFailureIsReported) {
  const std::string file = Local("a", "x") + Local("b", "y");
  ZipRebuiltDirectory d;
  // A reader that fails on every call makes the whole scan return false.
  EXPECT_FALSE(RebuildZipDirectory(
      file.size(), [](uint64_t, void*, size_t) { return false; }, d));
}

}  // namespace
