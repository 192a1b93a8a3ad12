// Damaged archives: each fixture is a good zipfile archive with one defect
// patched in by Python, and the defect the open or the read must report.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/KelMemoryStream.h"
#include "packages/Zip.h"
#include "packages/ZipDefect.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::Zip;
using Kel::ZipDefect;
using Kel::Test::ReadFileBytes;
using Kel::Test::TempDir;
using Kel::Test::ZipPython;

// The good archive: a stored, a deflated and a stored entry, in that order,
// the last one right before the directory. Patches see `b` (the bytes), `e`
// (end record position), `cnt`, `dsize`, `doff` and the helpers below.
const char* kDamagePrelude = R"PY(
def cen(b, k):
    p = doff
    for _ in range(k):
        n, x, c = struct.unpack_from('<HHH', b, p + 28)
        p += 46 + n + x + c
    return p
def loc(b, k):
    return struct.unpack_from('<I', b, cen(b, k) + 42)[0]
def put16(b, at, v): struct.pack_into('<H', b, at, v)
def put32(b, at, v): struct.pack_into('<I', b, at, v)
def shift_all(b, at, n):
    # insert n bytes at `at` (before every entry after it) and fix the offsets
    global doff
    for k in range(cnt):
        if loc(b, k) >= at: put32(b, cen(b, k) + 42, loc(b, k) + n)
    b[at:at] = b'G' * n
    doff += n
    put32(b, end_pos(b) + 16, doff)
    return b
import io
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w') as z:
    for name, data, method in [('a.txt', content(100, 1), zipfile.ZIP_STORED),
                               ('dir/b.bin', content(3000, 2) * 2, zipfile.ZIP_DEFLATED),
                               ('c', content(50, 3), zipfile.ZIP_STORED)]:
        info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        info.compress_type = method
        z.writestr(info, data)
base = buf.getvalue()
out = sys.argv[1]
for fname, code in CASES:
    b = bytearray(base)
    e = end_pos(b)
    cnt, dsize, doff = struct.unpack_from('<HII', b, e + 10)
    exec(code)
    open(os.path.join(out, fname), 'wb').write(b)
)PY";

// One damaged fixture: the Python patch that makes it, the mode it is opened with, and what the
// open and then an optional read must report.
struct DamageCase {
  // The read arguments default to reading nothing, so cases that fail at open, or only need to
  // open, give four values.
  DamageCase(const char* n, const char* p, uint32_t m, std::optional<ZipDefect> open,
             int read = -1, std::optional<ZipDefect> onRead = std::nullopt)
      : name(n), patch(p), mode(m), atOpen(open), readEntry(read), atRead(onRead) {}
  const char* name;
  const char* patch;
  // Passed unchanged as the second argument of Zip's constructor. The span cases show overlaps and
  // spans past the directory caught at open under 2 and 4, but not under 0.
  uint32_t mode;
  std::optional<ZipDefect> atOpen;  // nullopt: the open succeeds
  // -1 means no entry is read. An index counts entries as ListEntries returns them.
  int readEntry;                    // then reading this entry (directory order) ...
  std::optional<ZipDefect> atRead;  // ... reports this, or succeeds
};

// Patch offsets follow the zip format. End record: +4 disk, +6 directory disk, +8 and +10 entry
// counts, +12 directory size, +16 directory offset, +20 comment length. Central record: +16 CRC,
// +20 and +24 sizes, +28 name length, +42 local header offset. Local header: +14 CRC, +18
// compressed size, +26 name length, +28 extra length. For example, "count one too high" sets both
// counts to 4, so a fourth record is read past the three real ones; a directory size of 40 is
// below one 46-byte record.
const DamageCase kCases[] = {
    {"file of 21 bytes", "b = b[:21]", 0, ZipDefect::FileTooShort},
    {"empty file", "b = bytearray()", 0, ZipDefect::FileTooShort},
    {"end signature zeroed", "b[e:e + 4] = bytes(4)", 0, ZipDefect::NoEndRecord},
    {"end record cut by one byte", "b = b[:-1]", 0, ZipDefect::NoEndRecord},
    {"byte after the end record", "b += b'\\0'", 0, ZipDefect::CommentLengthMismatch},
    {"comment length without comment", "put16(b, e + 20, 1)", 0, ZipDefect::CommentLengthMismatch},
    {"end signature inside a comment",
     "put16(b, e + 20, 44); b += b'PK\\x05\\x06' + b'x' * 40", 0,
     ZipDefect::CommentLengthMismatch},
    {"second disk", "put16(b, e + 4, 1)", 0, ZipDefect::MultipleDisks},
    {"directory on another disk", "put16(b, e + 6, 1)", 0, ZipDefect::MultipleDisks},
    {"counts disagree", "put16(b, e + 8, cnt - 1)", 0, ZipDefect::EntryCountMismatch},
    {"count one too high", "put16(b, e + 8, cnt + 1); put16(b, e + 10, cnt + 1)", 0,
     ZipDefect::RecordTruncated},
    {"count 65535", "put16(b, e + 8, 65535); put16(b, e + 10, 65535)", 0,
     ZipDefect::RecordTruncated},
    {"directory size too small for a record", "put32(b, e + 12, 40)", 0,
     ZipDefect::RecordTruncated},
    {"directory size past the end record", "put32(b, e + 12, dsize + 1)", 0,
     ZipDefect::DirectoryOutsideFile},
    {"directory offset past the end record", "put32(b, e + 16, e + 1)", 0,
     ZipDefect::DirectoryOutsideFile},
    {"directory offset plus size wraps", "put32(b, e + 12, 0x200); put32(b, e + 16, 0xFFFFFF00)", 0,
     ZipDefect::DirectoryOutsideFile},
    {"central directory cut short", "b = b[:e - 10] + b[e:]", 0, ZipDefect::DirectoryOutsideFile},
    {"name runs past the directory", "put16(b, cen(b, 2) + 28, 0xFFFF)", 0,
     ZipDefect::NameTruncated},
    {"central signature broken", "b[cen(b, 1)] = 0", 0, ZipDefect::BadCentralSignature},
    {"stored entry with two sizes", "put32(b, cen(b, 0) + 24, 101)", 0,
     ZipDefect::StoredSizeMismatch},
    // Spans are only compared when the archive is opened to write or check.
    {"overlapping entries, read only", "put32(b, cen(b, 2) + 42, loc(b, 0) + 10)", 0,
     std::nullopt, 2, ZipDefect::BadLocalSignature},
    {"overlapping entries, write", "put32(b, cen(b, 2) + 42, loc(b, 0) + 10)", 2,
     ZipDefect::SpansOverlap},
    {"overlapping entries, check", "put32(b, cen(b, 2) + 42, loc(b, 0) + 10)", 4,
     ZipDefect::SpansOverlap},
    {"local header at the directory, read only", "put32(b, cen(b, 1) + 42, doff)", 0,
     std::nullopt, 1, ZipDefect::BadLocalSignature},
    {"local header at the directory, check", "put32(b, cen(b, 1) + 42, doff)", 4,
     ZipDefect::SpanPastDirectory},
    {"last entry runs into the directory, write", "put32(b, cen(b, 2) + 20, 51); "
     "put32(b, cen(b, 2) + 24, 51)", 2, ZipDefect::SpanPastDirectory},
    {"entry data past 4 GiB, check", "put32(b, cen(b, 2) + 42, 0xFFFFFFF0)", 4,
     ZipDefect::OffsetOverflow},
    {"offset past the end of the file, read only", "put32(b, cen(b, 2) + 42, len(b) + 100)", 0,
     std::nullopt, 2, ZipDefect::LocalHeaderUnreadable},
    {"local signature broken", "b[loc(b, 1)] = 0", 7, std::nullopt, 1,
     ZipDefect::BadLocalSignature},
    {"local compressed size huge", "put32(b, loc(b, 1) + 18, 0xFFFFFFF0)", 0, std::nullopt, 1,
     ZipDefect::LocalSizeMismatch},
    {"local name length runs into the directory", "put16(b, loc(b, 2) + 26, 0x100)", 0,
     std::nullopt, 2, ZipDefect::SpanPastDirectory},
    {"local extra field runs into the directory", "put16(b, loc(b, 0) + 28, 0xFFFF)", 0,
     std::nullopt, 0, ZipDefect::SpanPastDirectory},
    // Content is judged by its checksum elsewhere; reading returns what is stored.
    {"wrong CRC in both headers", "put32(b, cen(b, 0) + 16, 1); put32(b, loc(b, 0) + 14, 1)", 7,
     std::nullopt, 0, std::nullopt},
    {"unused span before the directory", "b = shift_all(b, doff, 100)", 7, std::nullopt, 2,
     std::nullopt},
    {"unused span before the first entry", "b = shift_all(b, 0, 40)", 7, std::nullopt, 0,
     std::nullopt},
};

// Case i is written to and read from the same name, which pairs each fixture with its case across
// the two loops.
std::string FixtureName(size_t index) { return "case" + std::to_string(index) + ".pak"; }

TEST(ZipDamageTest, DamagedArchivesReportTheirDefect) {
  TempDir dir;
  // CASES has to come before the prelude, whose last loop patches one copy of the good archive per
  // tuple. Each patch sits in a raw triple-quoted string, so escapes such as \0 reach exec as
  // written, and the appended newline ends its last statement.
  std::string script = "CASES = [\n";
  for (size_t i = 0; i < std::size(kCases); ++i)
    script += "  ('" + FixtureName(i) + "', r\"\"\"" + kCases[i].patch + "\n\"\"\"),\n";
  script += "]\n";
  script += kDamagePrelude;
  // The folder becomes the script's sys.argv[1], the output directory for every fixture.
  ZipPython(script, {dir.Str()});

  for (size_t i = 0; i < std::size(kCases); ++i) {
    const DamageCase& c = kCases[i];
    SCOPED_TRACE(c.name);
    const std::string path = (dir.Path() / FixtureName(i)).string();
    ASSERT_TRUE(std::filesystem::exists(path));
    // Taken before opening, to compare the file afterwards; zip is destroyed when its try block
    // ends, so anything written while closing would also show.
    const std::string before = ReadFileBytes(path);
    try {
      // A CorruptException from the constructor goes to the outer handler, and one from ReadEntry
      // goes to the inner handler. This keeps an open failure apart from a read failure.
      Zip zip(path, c.mode);
      ASSERT_FALSE(c.atOpen.has_value()) << "opened; expected " << Kel::ZipDefectName(*c.atOpen);
      // Cases with no entry to read only need the open to succeed.
      if (c.readEntry < 0) continue;
      const auto entries = zip.ListEntries();
      ASSERT_LT(static_cast<size_t>(c.readEntry), entries.size());
      try {
        auto stored = zip.ReadEntry(entries[static_cast<size_t>(c.readEntry)]);
        EXPECT_FALSE(c.atRead.has_value()) << "read; expected " << Kel::ZipDefectName(*c.atRead);
        // ReadEntry returns the entry's stored bytes without inflating them, so even the deflated
        // entry's size equals its compressed size.
        EXPECT_EQ(stored->GetSize(), entries[static_cast<size_t>(c.readEntry)].compressedSize);
      } catch (const Zip::CorruptException& e) {
        ASSERT_TRUE(c.atRead.has_value()) << "read failed: " << Kel::ZipDefectName(e.GetDefect().kind);
        // Defects are compared by name, so a mismatch prints readable names instead of enum
        // values.
        EXPECT_EQ(Kel::ZipDefectName(e.GetDefect().kind), Kel::ZipDefectName(*c.atRead));
        EXPECT_EQ(e.GetPath(), path);
      }
    } catch (const Zip::CorruptException& e) {
      ASSERT_TRUE(c.atOpen.has_value()) << "open failed: " << Kel::ZipDefectName(e.GetDefect().kind);
      EXPECT_EQ(Kel::ZipDefectName(e.GetDefect().kind), Kel::ZipDefectName(*c.atOpen));
      EXPECT_EQ(e.GetPath(), path);
      // A defect found at open carries no message text; the defect and path hold the whole report.
      EXPECT_TRUE(e.GetMessage().empty());
    }
    // Without the Repair bit nothing is written back, whatever was found.
    EXPECT_EQ(ReadFileBytes(path), before);
  }
}

// The report names the entry and the place; the copy keeps both and the path.
TEST(ZipDamageTest, CorruptExceptionCarriesPathAndDefectThroughCopies) {
  // Zeroes the first byte of the second central record, so the open stops at that record with
  // BadCentralSignature.
  TempDir dir;
  ZipPython(std::string("CASES = [('x.pak', r'''b[cen(b, 1)] = 0''')]\n") + kDamagePrelude,
            {dir.Str()});
  const std::string path = (dir.Path() / "x.pak").string();
  try {
    Zip zip(path, 0);
    FAIL() << "opened";
  } catch (const Zip::CorruptException& e) {
    // The copy must keep the path, the defect kind, the entry index and the offset of the caught
    // exception.
    const Zip::CorruptException copy(e);
    EXPECT_EQ(copy.GetPath(), path);
    EXPECT_EQ(copy.GetDefect().kind, ZipDefect::BadCentralSignature);
    ASSERT_TRUE(copy.GetDefect().entry.has_value());
    // Entry indexes count from zero in directory order, so the broken second record is entry 1.
    EXPECT_EQ(*copy.GetDefect().entry, 1u);
    // The broken record follows the first entry's data and central record, so its offset cannot be
    // zero; only that is checked.
    EXPECT_GT(copy.GetDefect().offset, 0u);
    // what() is empty like the message, so the defect and path are the only report.
    EXPECT_STREQ(copy.what(), "");
  }
}

}  // namespace
