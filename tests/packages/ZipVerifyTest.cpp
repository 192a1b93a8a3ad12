// Verifying packages against their file descriptors: sound entries stay,
// entries whose stored bytes can be re-encoded to match are rewritten, the
// rest are dropped. Packages and descriptor files are made by Python; what
// remains is checked by Python and unzip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Crc32.h"
#include "core/Exception.h"
#include "packages/Zip.h"
#include "packages/ZipManager.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/packages/ZipWriteFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Kel::Zip;
using Kel::Test::CheckPackage;
using Kel::Test::Content;
using Kel::Test::DescPython;
using Kel::Test::TempDir;

// A package "p.pak" and descriptors for it in "file_descs/p.xbc":
//   good       deflated, matches its descriptor
//   damaged    stored, one stored byte flipped
//   nodesc     stored, no descriptor
//   other      stored, its descriptor describes another version (content CRC differs)
//   reencode   deflated at level 1; the descriptor expects the level-9 bytes
//   badheader  stored, matches, but its local header signature is broken
//   dup        twice: the first copy (lower in the file) sound, the second
//              damaged; a removal by name would take the sound one
class ZipVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Kel::ZipManager::ResetFileDescsForTesting();
    fs::create_directories(dir_.Path() / "file_descs");
    DescPython(R"PY(
folder = sys.argv[1]
plain = {n: content(300 + 41 * i, i) for i, n in
         enumerate(['good', 'damaged', 'nodesc', 'other', 'reencode', 'badheader', 'dup'])}
level1 = zlib.compressobj(1, zlib.DEFLATED, -15)
stored = {
    'good': (8, deflate9(plain['good'])),
    'damaged': (0, plain['damaged']),
    'nodesc': (0, plain['nodesc']),
    'other': (0, plain['other']),
    'reencode': (8, level1.compress(plain['reencode']) + level1.flush()),
    'badheader': (0, plain['badheader']),
}
entries = []
for name in ['good', 'damaged', 'nodesc', 'dup', 'other', 'reencode', 'badheader', 'dup']:
    method, data = stored.get(name, (0, plain[name]))
    entries.append((name, method, zlib.crc32(plain[name]), len(plain[name]), data, b''))
b = layout(entries)
def patch(name, delta, value, nth=0):
    n = name.encode()
    at = [m for m in range(len(b)) if b[m:m + 4] == b'PK\x03\x04' and
          struct.unpack_from('<H', b, m + 26)[0] == len(n) and b[m + 30:m + 30 + len(n)] == n][nth]
    b[at + delta] ^= value
patch('damaged', 30 + 7 + 10, 0xff)
patch('dup', 30 + 3 + 5, 0x01, 1)
patch('badheader', 1, 0x20)
open(os.path.join(folder, 'p.pak'), 'wb').write(b)
recs = []
for name in ['good', 'damaged', 'other', 'reencode', 'badheader', 'dup']:
    data = stored.get(name, (0, plain[name]))[1]
    if name == 'reencode':
        data = deflate9(plain[name])
    crc = zlib.crc32(plain[name]) ^ (1 if name == 'other' else 0)
    comp = 1 if name in ('good', 'reencode') else 0
    recs.append(record(name.encode(), crc, zlib.crc32(data), len(plain[name]), len(data), comp))
open(os.path.join(folder, 'file_descs', 'p.xbc'), 'wb').write(xbc(recs))
for n in sorted(plain):
    print(n + '\t' + plain[n].hex())
)PY",
               {dir_.Str()});
    ASSERT_TRUE(Kel::ZipManager::SetDirectory(dir_.Str() + "/"));
  }
  void TearDown() override {
    Zip::SetAvailableSpaceForTesting(std::nullopt);
    Kel::ZipManager::ResetFileDescsForTesting();
  }

  std::string Path() const { return (dir_.Path() / "p.pak").string(); }
  static std::string Plain(const std::string& name) {
    const char* names[] = {"good", "damaged", "nodesc", "other", "reencode", "badheader", "dup"};
    for (int i = 0; i < 7; ++i)
      if (name == names[i]) return Content(300 + 41 * static_cast<size_t>(i), i);
    return {};
  }

  TempDir dir_;
};

TEST_F(ZipVerifyTest, RepairKeepsSoundEntriesRewritesFixableOnesAndDropsTheRest) {
  uint32_t reencodedOffset = 0;
  uint32_t dupOffset = 0;
  {
    Zip zip(Path(), Zip::Write | Zip::Repair | Zip::Check);
    const uint32_t firstDup = zip.FindEntry("dup")->localHeaderOffset;
    zip.Verify(Zip::VerifyRepair | Zip::VerifyDescs | Zip::VerifyLocalHeaders);
    std::vector<std::string> names;
    for (const Zip::Entry& e : zip.ListEntries()) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dup", "good", "other", "reencode"}));
    reencodedOffset = zip.FindEntry("reencode")->localHeaderOffset;
    dupOffset = zip.FindEntry("dup")->localHeaderOffset;
    EXPECT_EQ(dupOffset, firstDup);
  }
  EXPECT_EQ(CheckPackage(Path(), {{"good", Plain("good")},
                                  {"other", Plain("other")},
                                  {"reencode", Plain("reencode")},
                                  {"dup", Plain("dup")}}),
            "OK");
  // The rewritten entry holds the level-9 bytes its descriptor names, and of
  // the two "dup" the sound later copy is the one kept.
  const std::string out = DescPython(
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "for n in ('reencode', 'dup'):\n"
      "    i = z.getinfo(n)\n"
      "    s = raw[i.header_offset + 30 + len(n):][:i.compress_size]\n"
      "    print(n, i.header_offset, s == deflate9(z.read(n)) if i.compress_type == 8 else 'stored')\n",
      {Path()});
  EXPECT_EQ(out, "reencode " + std::to_string(reencodedOffset) + " True\ndup " +
                     std::to_string(dupOffset) + " stored\n");
}

TEST_F(ZipVerifyTest, WithoutRepairTheFirstBadEntryThrowsWithWhatAndWhere) {
  struct Case {
    const char* name;
    uint32_t flags;
    Kel::ZipDefect expected;
  };
  const Case cases[] = {
      {"descriptors: the damaged entry", Zip::VerifyDescs, Kel::ZipDefect::ChecksumMismatch},
      {"descriptors and headers", Zip::VerifyDescs | Zip::VerifyLocalHeaders,
       Kel::ZipDefect::ChecksumMismatch},
      {"headers only", Zip::VerifyLocalHeaders, Kel::ZipDefect::BadLocalSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Zip zip(Path(), Zip::Check);
    try {
      zip.Verify(c.flags);
      ADD_FAILURE() << "no exception";
    } catch (const Zip::CorruptException& e) {
      EXPECT_EQ(e.GetDefect().kind, c.expected) << Kel::ZipDefectName(e.GetDefect().kind);
      EXPECT_EQ(e.GetPath(), Path());
    }
    EXPECT_EQ(zip.ListEntries().size(), 8u);
  }
  // Without the Write bit, what repair would drop cannot be dropped.
  Zip zip(Path(), Zip::Check);
  EXPECT_THROW(zip.Verify(Zip::VerifyRepair | Zip::VerifyLocalHeaders), Kel::Exception);
}

TEST_F(ZipVerifyTest, EntryWithoutDescriptorIsDroppedOnlyWithRepair) {
  {
    Zip zip(Path(), Zip::Write);
    zip.RemoveEntry("damaged");
    zip.RemoveEntry("badheader");
    zip.RemoveEntry("dup");
    zip.RemoveEntry("dup");
    try {
      zip.Verify(Zip::VerifyDescs);
      ADD_FAILURE() << "no exception";
    } catch (const Zip::CorruptException& e) {
      EXPECT_EQ(e.GetDefect().kind, Kel::ZipDefect::NoFileDesc);
    }
    zip.Verify(Zip::VerifyRepair | Zip::VerifyDescs);
    EXPECT_FALSE(zip.FindEntry("nodesc").has_value());
    EXPECT_TRUE(zip.FindEntry("other").has_value());
  }
  EXPECT_EQ(CheckPackage(Path(), {{"good", Plain("good")},
                                  {"other", Plain("other")},
                                  {"reencode", Plain("reencode")}}),
            "OK");
}

// The re-encoded bytes match, but they cannot be written: the entry is
// still bad and must go, not count as repaired.
TEST_F(ZipVerifyTest, RewriteThatFailsDropsTheEntry) {
  {
    Zip zip(Path(), Zip::Write);
    Zip::SetAvailableSpaceForTesting(0);
    zip.Verify(Zip::VerifyRepair | Zip::VerifyDescs | Zip::VerifyLocalHeaders);
    Zip::SetAvailableSpaceForTesting(std::nullopt);
    EXPECT_FALSE(zip.FindEntry("reencode").has_value());
  }
  EXPECT_EQ(CheckPackage(Path(), {{"good", Plain("good")},
                                  {"other", Plain("other")},
                                  {"dup", Plain("dup")}}),
            "OK");
}

}  // namespace
