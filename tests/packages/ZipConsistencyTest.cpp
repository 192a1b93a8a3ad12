// Span bookkeeping at open and the directory layout written by a commit, on
// entries in memory.
#include "packages/ZipConsistency.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "packages/ZipDirectory.h"

namespace {

using Kel::ZipDefect;
using Kel::ZipEntry;
using Kel::ZipFreeGap;

// Builds a stored entry whose two sizes are equal. With the 30-byte fixed local header, its span
// is 30 + name length + size, so a one-letter name with 10 bytes spans 41.
ZipEntry Entry(const std::string& name, uint32_t offset, uint32_t size) {
  ZipEntry e;
  e.name = name;
  e.nameLength = static_cast<uint16_t>(name.size());
  e.localHeaderOffset = offset;
  e.compressedSize = size;
  e.uncompressedSize = size;
  return e;
}

// Renders gaps as half-open [start,end) pairs run together, so no gaps gives the empty string that
// most cases expect.
std::string Gaps(const std::vector<ZipFreeGap>& gaps) {
  std::string s;
  for (const ZipFreeGap& g : gaps) s += "[" + std::to_string(g.start) + "," + std::to_string(g.end) + ")";
  return s;
}

TEST(ZipConsistencyTest, SpansBetweenEntriesBecomeGapsWhenLongerThanAHeader) {
  // Each entry "n" with 10 bytes of data spans 41 bytes.
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    uint64_t directoryOffset;
    std::string gaps;
    std::optional<ZipDefect> defect;
    uint32_t defectEntry = 0;
  };
  // A span becomes a gap only when it can hold more than a bare 30-byte header. With b at 72, 72 -
  // 41 = 31 bytes are free and give [41,72); with b at 71, 30 are free and give none. In the last
  // case 0xFFFFFFF0 + 41 passes 0xFFFFFFFF, hence OffsetOverflow.
  const Case cases[] = {
      {"back to back", {Entry("a", 0, 10), Entry("b", 41, 10)}, 82, "", std::nullopt},
      {"30 bytes apart", {Entry("a", 0, 10), Entry("b", 71, 10)}, 112, "", std::nullopt},
      {"31 bytes apart", {Entry("a", 0, 10), Entry("b", 72, 10)}, 113, "[41,72)", std::nullopt},
      {"31 bytes before the first", {Entry("a", 31, 10)}, 72, "[0,31)", std::nullopt},
      {"30 bytes before the first", {Entry("a", 30, 10)}, 71, "", std::nullopt},
      {"listed out of file order", {Entry("c", 200, 10), Entry("a", 0, 10), Entry("b", 100, 10)},
       241, "[41,100)[141,200)", std::nullopt},
      {"span after the last entry is not a gap", {Entry("a", 0, 10)}, 5000, "", std::nullopt},
      {"second starts inside the first", {Entry("a", 0, 10), Entry("b", 40, 10)}, 81, "",
       ZipDefect::SpansOverlap, 1},
      {"same offset twice", {Entry("a", 0, 10), Entry("b", 0, 10)}, 41, "", ZipDefect::SpansOverlap, 1},
      {"data runs into the directory", {Entry("a", 0, 10)}, 40, "", ZipDefect::SpanPastDirectory, 0},
      {"data reaches 4 GiB", {Entry("a", 0xFFFFFFF0u, 10)}, 0xFFFFFFFFu, "", ZipDefect::OffsetOverflow, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipEntry> entries = c.entries;
    // Seeded with a gap that no case produces, so a passing case shows that the output is replaced
    // rather than appended to.
    std::vector<ZipFreeGap> gaps{{1, 2}};
    const auto defect = Kel::ComputeZipFreeGaps(entries, c.directoryOffset, gaps);
    ASSERT_EQ(defect.has_value(), c.defect.has_value());
    if (defect) {
      EXPECT_EQ(defect->kind, *c.defect);
      EXPECT_EQ(defect->entry, c.defectEntry);
      continue;
    }
    EXPECT_EQ(Gaps(gaps), c.gaps);
    // The entries are sorted in place by local header offset, so the out-of-order case must come
    // back as a, b, c.
    for (size_t i = 1; i < entries.size(); ++i)
      EXPECT_LT(entries[i - 1].localHeaderOffset, entries[i].localHeaderOffset);
  }
}

TEST(ZipConsistencyTest, DirectoryLayoutWritesNoCommentAndRefusesWhatItCannotWrite) {
  // "ab" spans 30 + 2 + 3 = 35, where "c" begins. "c" spans 30 + 1 + 1 = 32 and ends at 67, the
  // directory offset. Each central record is 46 bytes plus its name, which gives the 95 below.
  std::vector<ZipEntry> entries = {Entry("ab", 0, 3), Entry("c", 35, 1)};
  Kel::ZipEndRecord end;
  end.entriesOnDisk = end.totalEntries = 2;
  end.directorySize = 46 + 2 + 46 + 1;
  end.directoryOffset = 67;
  end.commentLength = 12;  // read from a file that had a comment
  std::string out;
  ASSERT_FALSE(Kel::LayOutZipDirectory(entries, end, out).has_value());
  // The output is the central records followed by a 22-byte end record with no comment bytes,
  // although the input end record claimed 12.
  ASSERT_EQ(out.size(), end.directorySize + 22u);
  // Parsing it back gives the same entries; the end record says "no comment".
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
  Kel::ZipEndRecord back = Kel::ParseZipEndRecord(bytes + end.directorySize);
  EXPECT_EQ(back.commentLength, 0u);
  EXPECT_EQ(back.directoryOffset, 67u);
  std::vector<ZipEntry> parsed;
  ASSERT_FALSE(Kel::ParseZipCentralDirectory(bytes, end.directorySize, false, back, parsed).has_value());
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1].name, "c");
  EXPECT_EQ(parsed[1].localHeaderOffset, 35u);

  std::vector<ZipEntry> withExtra = entries;
  withExtra[0].extraLength = 4;
  end.directorySize += 4;
  // An entry claiming 4 extra bytes is refused with DirectorySizeMismatch even though the size was
  // raised to 99 to match it.
  EXPECT_EQ(Kel::LayOutZipDirectory(withExtra, end, out)->kind, ZipDefect::DirectorySizeMismatch);
  // 99 - 5 = 94 is one short of the 95 that the plain entries need, and it is refused the same
  // way.
  end.directorySize -= 5;
  EXPECT_EQ(Kel::LayOutZipDirectory(entries, end, out)->kind, ZipDefect::DirectorySizeMismatch);
}

}  // namespace
