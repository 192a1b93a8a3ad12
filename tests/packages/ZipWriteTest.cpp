// Writing packages: entries added, replaced, copied and removed, gaps
// reused, commits, defragmentation. What lands on disk is judged by Python's
// zipfile and struct modules and by unzip, never by our own reader alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "packages/Zip.h"
#include "packages/ZipDefragmenter.h"
#include "packages/ZipFreeGaps.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/packages/ZipWriteFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Kel::Zip;
using Kel::Test::CheckPackage;
using Kel::Test::Content;
using Kel::Test::Prepare;
using Kel::Test::PreparedEntry;
using Kel::Test::TempDir;

void Add(Zip& zip, const std::string& name, const PreparedEntry& e) {
  zip.AddEntry(name, e.desc, e.stored.data(), static_cast<uint32_t>(e.stored.size()));
}

uint32_t OffsetOf(Zip& zip, const std::string& name) {
  const auto entry = zip.FindEntry(name);
  EXPECT_TRUE(entry.has_value()) << name;
  return entry ? entry->localHeaderOffset : 0;
}

// Counts the job's calls; asks to stop once `abortAfter` entries were walked.
class CountingJob : public Kel::ZipJobControl {
 public:
  explicit CountingJob(int abortAfter = -1) : abortAfter_(abortAfter) {}
  bool IsAborted() override { return abortAfter_ >= 0 && polls_++ >= abortAfter_; }
  void AddProgress(uint64_t bytes) override { progress += bytes; }
  uint64_t progress = 0;

 private:
  int abortAfter_;
  int polls_ = 0;
};

// Two entries "a" (stored "hi") and "b" (the deflated "hi") in a new archive:
// the file must be these bytes exactly.
TEST(ZipWriteTest, NewArchiveHasTheExpectedBytes) {
  TempDir dir;
  const std::string path = (dir.Path() / "golden.pak").string();
  {
    Zip zip(path, Zip::Write);
    FileDesc a;
    a.crc32 = 0xd8932aac;
    a.size = 2;
    a.storedSize = 2;
    zip.AddEntry("a", a, "hi", 2);
    FileDesc b = a;
    b.compressed = 1;
    b.storedSize = 4;
    zip.AddEntry("b", b, "\xcb\xc8\x04\x00", 4);
  }
  const std::string golden = Kel::Test::FromHex(
      "504b030400000000000000000000ac2a93d80200000002000000010000006168"
      "69504b030400000000080000000000ac2a93d804000000020000000100000062"
      "cbc80400504b0102000000000000000000000000ac2a93d80200000002000000"
      "01000000000000000000000000000000000061504b0102000000000000080000"
      "000000ac2a93d804000000020000000100000000000000000000000000210000"
      "0062504b050600000000020002005e000000440000000000");
  EXPECT_EQ(Kel::Test::ToHex(Kel::Test::ReadFileBytes(path)), Kel::Test::ToHex(golden));
  EXPECT_EQ(CheckPackage(path, {{"a", "hi"}, {"b", "hi"}}, true), "OK");
}

// A script of operations on one package, with a model of what it must hold:
//   add NAME SIZE ID SEED   store content(SIZE, SEED) encoded as ID (replaces)
//   rm NAME                 remove
//   copy FROM TO            copy an entry of the same archive
//   defrag                  defragment
//   reopen                  commit (release) and open again
// After the script the package is committed and checked from outside.
struct ScriptCase {
  const char* name;
  const char* script;
  bool contiguous;  // defragmented last: no unused byte may remain
};

const ScriptCase kScripts[] = {
    {"appended entries", "add a 100 0 1\nadd b 3000 8 2\nadd c 1 0 3\nadd empty 0 0 4", false},
    {"removed middle entry's gap is refilled",
     "add a 500 0 1\nadd b 400 0 2\nadd c 300 0 3\nreopen\nrm b\nadd d 100 0 4\nadd e 200 8 5",
     false},
    {"replacement of the same size reuses its span",
     "add a 100 0 1\nadd b 100 0 2\nreopen\nadd a 100 0 9\nadd b 100 0 8", false},
    {"replacement by larger content moves it",
     "add a 100 0 1\nadd b 100 0 2\nadd a 4000 8 3\nadd c 60 0 4", false},
    {"highest entry removed, then a larger one appended",
     "add a 200 0 1\nadd b 300 0 2\nreopen\nrm b\nadd c 900 0 3", false},
    {"copies within the archive", "add a 700 8 1\nadd b 50 0 2\ncopy a a2\ncopy b b2\nrm a\ncopy a2 a3",
     false},
    {"defragmented after removals",
     "add a 300 0 1\nadd b 301 8 2\nadd c 302 0 3\nadd d 303 0 4\nadd e 304 8 5\nreopen\n"
     "rm a\nrm c\nadd f 40 0 6\nrm e\ndefrag",
     true},
    {"defragmented with an entry added into a gap last in the list",
     "add a 400 0 1\nadd b 400 0 2\nadd c 400 0 3\nreopen\nrm a\nadd z 100 0 7\nadd y 4000 0 8\n"
     "defrag",
     true},
    {"defragmented twice with changes between",
     "add a 100 0 1\nadd b 200 0 2\nadd c 300 0 3\nrm b\ndefrag\nadd d 50 8 4\nrm a\nreopen\n"
     "defrag\nadd e 70 0 5",
     false},
    {"gaps reused after reopen in file order",
     "add a 90 0 1\nadd b 200 0 2\nadd c 90 0 3\nadd d 200 0 4\nadd e 10 0 5\nreopen\nrm a\nrm c\n"
     "reopen\nadd x 50 0 6\nadd y 50 0 7",
     false},
};

TEST(ZipWriteTest, OperationScriptsLeaveReadablePackages) {
  for (const ScriptCase& c : kScripts) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir.Path() / "script.pak").string();
    std::map<std::string, std::string> model;
    auto zip = std::make_unique<Zip>(path, Zip::Write | Zip::Repair | Zip::Check);
    std::istringstream lines(c.script);
    std::string line;
    while (std::getline(lines, line)) {
      SCOPED_TRACE(line);
      std::istringstream op(line);
      std::string kind, name;
      op >> kind >> name;
      if (kind == "add") {
        size_t size = 0;
        int id = 0, seed = 0;
        op >> size >> id >> seed;
        const std::string plain = Content(size, seed);
        Add(*zip, name, Prepare(plain, static_cast<uint16_t>(id)));
        model[name] = plain;
      } else if (kind == "rm") {
        zip->RemoveEntry(name);
        model.erase(name);
      } else if (kind == "copy") {
        std::string to;
        op >> to;
        const auto entry = zip->FindEntry(name);
        ASSERT_TRUE(entry.has_value());
        zip->CopyEntry(*zip, *entry, to);
        model[to] = model[name];
      } else if (kind == "defrag") {
        CountingJob job;
        zip->Defragment(&job);
      } else if (kind == "reopen") {
        zip.reset();
        zip = std::make_unique<Zip>(path, Zip::Write | Zip::Repair | Zip::Check);
      } else {
        FAIL() << "unknown operation";
      }
    }
    zip.reset();
    EXPECT_EQ(CheckPackage(path, model, c.contiguous), "OK");
    // Our own reader agrees after the outside check.
    Zip reread(path, Zip::Check);
    EXPECT_EQ(reread.ListEntries().size(), model.size());
  }
}

TEST(ZipWriteTest, CopyFromAnotherArchiveKeepsMethodChecksumAndSizes) {
  TempDir dir;
  const std::string from = (dir.Path() / "from.pak").string();
  const std::string to = (dir.Path() / "to.pak").string();
  const std::string plain = Content(5000, 3);
  {
    Zip source(from, Zip::Write);
    Add(source, "dir/x.bin", Prepare(plain, 8));
  }
  Zip source(from, 0);
  {
    Zip target(to, Zip::Write);
    target.CopyEntry(source, *source.FindEntry("dir/x.bin"), "y.bin");
    const auto copied = target.FindEntry("y.bin");
    const auto original = source.FindEntry("dir/x.bin");
    ASSERT_TRUE(copied && original);
    EXPECT_EQ(copied->method, 8);
    EXPECT_EQ(copied->crc32, original->crc32);
    EXPECT_EQ(copied->compressedSize, original->compressedSize);
    EXPECT_EQ(copied->uncompressedSize, original->uncompressedSize);
  }
  EXPECT_EQ(CheckPackage(to, {{"y.bin", plain}}), "OK");
}

TEST(ZipWriteTest, RemovingTheLastEntryDeletesThePackage) {
  TempDir dir;
  const std::string path = (dir.Path() / "gone.pak").string();
  {
    Zip zip(path, Zip::Write);
    Add(zip, "a", Prepare("abc", 0));
  }
  ASSERT_TRUE(fs::exists(path));
  {
    Zip zip(path, Zip::Write);
    zip.RemoveEntry("a");
  }
  EXPECT_FALSE(fs::exists(path));
  // Opened for writing and left without entries: never left on disk.
  { Zip zip(path, Zip::Write); }
  EXPECT_FALSE(fs::exists(path));
}

// A rebuilt package may hold one name twice: look-ups, removals and
// replacements always take the first in the entry list.
TEST(ZipWriteTest, RepeatedNamesAreTakenFirstComeFirst) {
  TempDir dir;
  const std::string path = (dir.Path() / "dup.pak").string();
  Kel::Test::ZipPython(
      "e = [(n, 0, zlib.crc32(d), len(d), d, b'') for n, d in [('dup', b'one'), ('x', b'xx'), ('dup', b'two')]]\n"
      "open(sys.argv[1], 'wb').write(layout(e))\n",
      {path});
  Zip zip(path, Zip::Write);
  const uint32_t first = OffsetOf(zip, "dup");
  EXPECT_EQ(first, 0u);
  zip.RemoveEntry("dup");
  const uint32_t second = OffsetOf(zip, "dup");
  EXPECT_GT(second, first);
  Add(zip, "dup", Prepare("three", 0));  // replaces the remaining one
  EXPECT_EQ(zip.ListEntries().size(), 2u);
  zip.RemoveEntry("dup");
  EXPECT_FALSE(zip.FindEntry("dup").has_value());
  EXPECT_THROW(zip.RemoveEntry("dup"), Kel::Exception);
  Add(zip, "dup", Prepare("four", 0));
  EXPECT_EQ(Kel::Test::Bytes(*zip.ReadEntry(*zip.FindEntry("dup"))), "four");
}

TEST(ZipWriteTest, ChangesNeedTheWriteBitAndExistingNames) {
  TempDir dir;
  const std::string path = (dir.Path() / "ro.pak").string();
  {
    Zip zip(path, Zip::Write);
    Add(zip, "a", Prepare("abc", 0));
    EXPECT_THROW(zip.RemoveEntry("A"), Kel::Exception);  // names are exact
    const PreparedEntry e = Prepare("xyz", 0);
    EXPECT_THROW(zip.AddEntry("b", e.desc, e.stored.data(), 2), Kel::Exception);  // size differs
  }
  const std::string before = Kel::Test::ReadFileBytes(path);
  Zip zip(path, Zip::Check);
  const PreparedEntry e = Prepare("xyz", 0);
  EXPECT_THROW(zip.AddEntry("b", e.desc, e.stored.data(), 3), Kel::Exception);
  EXPECT_THROW(zip.RemoveEntry("a"), Kel::Exception);
  EXPECT_THROW(zip.IsFragmented(0), Kel::Exception);
  EXPECT_THROW(zip.Defragment(nullptr), Kel::Exception);
  EXPECT_EQ(Kel::Test::ReadFileBytes(path), before);
}

TEST(ZipWriteTest, TooLittleSpaceThrowsBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string path = (dir.Path() / "space.pak").string();
  {
    Zip zip(path, Zip::Write);
    Add(zip, "a", Prepare(Content(100, 1), 0));
  }
  const std::string before = Kel::Test::ReadFileBytes(path);
  {
    Zip zip(path, Zip::Write);
    Zip::SetAvailableSpaceForTesting(999);
    const PreparedEntry big = Prepare(Content(1000, 2), 0);
    EXPECT_THROW(Add(zip, "b", big), Zip::CorruptException);
    EXPECT_FALSE(zip.IsModified());
    Zip::SetAvailableSpaceForTesting(std::nullopt);
  }
  EXPECT_EQ(Kel::Test::ReadFileBytes(path), before);
}

TEST(ZipWriteTest, FreedSpansAreReusedBestFitAndShortRemaindersDropped) {
  TempDir dir;
  const std::string path = (dir.Path() / "gaps.pak").string();
  // "g1" spans 100 bytes (30 + 2 + 68), "g2" 140, "g3" 100.
  {
    Zip zip(path, Zip::Write);
    Add(zip, "g1", Prepare(Content(68, 1), 0));
    Add(zip, "k1", Prepare(Content(10, 2), 0));
    Add(zip, "g2", Prepare(Content(108, 3), 0));
    Add(zip, "k2", Prepare(Content(10, 4), 0));
    Add(zip, "g3", Prepare(Content(68, 5), 0));
    Add(zip, "k3", Prepare(Content(10, 6), 0));
  }
  Zip zip(path, Zip::Write);
  const uint32_t g1 = OffsetOf(zip, "g1");
  const uint32_t g2 = OffsetOf(zip, "g2");
  const uint32_t g3 = OffsetOf(zip, "g3");
  zip.RemoveEntry("g2");
  zip.RemoveEntry("g1");
  zip.RemoveEntry("g3");
  EXPECT_TRUE(zip.IsFragmented(340));
  EXPECT_FALSE(zip.IsFragmented(341));
  // Needs 80 of a 100-byte gap (best fit over the 140 one): the remaining 20
  // are dropped.
  Add(zip, "n1", Prepare(Content(48, 7), 0));
  EXPECT_EQ(OffsetOf(zip, "n1"), g1);
  EXPECT_TRUE(zip.IsFragmented(240));
  EXPECT_FALSE(zip.IsFragmented(241));
  // Needs 70 of the other 100-byte gap: 30 remain and stay a gap.
  Add(zip, "n2", Prepare(Content(38, 8), 0));
  EXPECT_EQ(OffsetOf(zip, "n2"), g3);
  EXPECT_TRUE(zip.IsFragmented(170));
  EXPECT_FALSE(zip.IsFragmented(171));
  // 30 bytes are the shortest kept: an entry needing exactly that (no name,
  // no data) fills it.
  Add(zip, "", Prepare("", 0));
  EXPECT_EQ(OffsetOf(zip, ""), g3 + 70);
  // Nothing fits any more but the 140-byte gap.
  EXPECT_TRUE(zip.IsFragmented(140));
  EXPECT_FALSE(zip.IsFragmented(141));
  Add(zip, "n3", Prepare(Content(100, 9), 0));
  EXPECT_EQ(OffsetOf(zip, "n3"), g2);
}

TEST(ZipWriteTest, DefragmentReportsEveryEntrysSpanEvenWhenNothingMoves) {
  TempDir dir;
  const std::string path = (dir.Path() / "tight.pak").string();
  uint64_t total = 0;
  {
    Zip zip(path, Zip::Write);
    for (int i = 0; i < 5; ++i) {
      const std::string name = "e" + std::to_string(i);
      const PreparedEntry e = Prepare(Content(100 + 50 * i, i), i % 2 ? 8 : 0);
      Add(zip, name, e);
      total += 30 + name.size() + e.stored.size();
    }
  }
  const std::string before = Kel::Test::ReadFileBytes(path);
  {
    Zip zip(path, Zip::Write);
    CountingJob job;
    zip.Defragment(&job);
    EXPECT_EQ(job.progress, total);
  }
  EXPECT_EQ(Kel::Test::ReadFileBytes(path), before);
}

// A package with gaps, and an entry placed into the first gap after the
// open, so that it sits last in the entry list but low in the file.
struct GappedPackage {
  std::string path;
  std::map<std::string, std::string> model;
  uint64_t liveBytes = 0;  // sum of the entries' spans
};

GappedPackage MakeGapped(const fs::path& dir) {
  GappedPackage p;
  p.path = (dir / "gapped.pak").string();
  {
    Zip zip(p.path, Zip::Write);
    for (int i = 0; i < 8; ++i) {
      const std::string name = "entry" + std::to_string(i);
      p.model[name] = Content(200 + 37 * i, i);
      Add(zip, name, Prepare(p.model[name], i % 3 == 0 ? 8 : 0));
    }
  }
  Zip zip(p.path, Zip::Write);
  for (int i : {0, 2, 5}) {
    zip.RemoveEntry("entry" + std::to_string(i));
    p.model.erase("entry" + std::to_string(i));
  }
  p.model["late"] = Content(60, 9);
  Add(zip, "late", Prepare(p.model["late"], 0));
  for (const Zip::Entry& e : zip.ListEntries()) p.liveBytes += 30 + e.nameLength + e.compressedSize;
  return p;
}

TEST(ZipWriteTest, DefragmentationStoppedAtAnyEntryLosesNothing) {
  for (int stopAfter = 0; stopAfter <= 7; ++stopAfter) {
    SCOPED_TRACE(stopAfter);
    TempDir dir;
    GappedPackage p = MakeGapped(dir.Path());
    {
      Zip zip(p.path, Zip::Write);
      CountingJob job(stopAfter);
      zip.Defragment(&job);
      // What comes after a stop must not land on the moved entries.
      p.model["after"] = Content(150, 11);
      Add(zip, "after", Prepare(p.model["after"], 8));
    }
    EXPECT_EQ(CheckPackage(p.path, p.model), "OK");
  }
}

TEST(ZipWriteTest, DefragmentationCompactsAndReportsTheLiveBytes) {
  TempDir dir;
  GappedPackage p = MakeGapped(dir.Path());
  {
    Zip zip(p.path, Zip::Write);
    // As a thread job hands over its abort flag and progress record.
    auto progress = std::make_shared<Kel::DownloadProgress>();
    progress->SetTotal(p.liveBytes * 2);
    Kel::ZipProgressControl job([] { return false; }, progress);
    zip.Defragment(&job);
    EXPECT_EQ(progress->GetDone(), p.liveBytes);
    EXPECT_FALSE(zip.IsFragmented(1));
  }
  EXPECT_EQ(CheckPackage(p.path, p.model, true), "OK");
}

TEST(ZipWriteTest, DefragmentationThatFailsLeavesEveryEntryReadable) {
  TempDir dir;
  GappedPackage p = MakeGapped(dir.Path());
  {
    Zip zip(p.path, Zip::Write);
    Zip::SetAvailableSpaceForTesting(0);
    EXPECT_THROW(zip.Defragment(nullptr), Zip::CorruptException);
    Zip::SetAvailableSpaceForTesting(std::nullopt);
  }
  EXPECT_EQ(CheckPackage(p.path, p.model), "OK");
}

// Other tools may write a local extra field that the directory does not
// show. Space after such an entry is only free from where its data really
// ends.
TEST(ZipWriteTest, LocalExtraFieldsAreNeverOverwritten) {
  TempDir dir;
  const std::string path = (dir.Path() / "extra.zip").string();
  Kel::Test::ZipPython(R"PY(
a, b = content(300, 1), content(200, 2)
out = bytearray()
out += LOCAL.pack(0x04034b50, 20, 0, 0, 0, 0, zlib.crc32(a), len(a), len(a), 1, 40) + b'a' + struct.pack('<HH', 0xcafe, 36) + bytes(range(36)) + a
a_end = len(out)
out += bytes(50)
b_off = len(out)
out += LOCAL.pack(0x04034b50, 20, 0, 0, 0, 0, zlib.crc32(b), len(b), len(b), 1, 0) + b'b' + b
d = len(out)
cd = CENTRAL.pack(0x02014b50, 20, 20, 0, 0, 0, 0, zlib.crc32(a), len(a), len(a), 1, 0, 0, 0, 0, 0, 0) + b'a'
cd += CENTRAL.pack(0x02014b50, 20, 20, 0, 0, 0, 0, zlib.crc32(b), len(b), len(b), 1, 0, 0, 0, 0, 0, b_off) + b'b'
out += cd + END.pack(0x06054b50, 0, 0, 2, 2, len(cd), d, 0)
open(sys.argv[1], 'wb').write(out)
)PY",
                       {path});
  std::map<std::string, std::string> model = {{"a", Content(300, 1)}, {"b", Content(200, 2)}};
  {
    Zip zip(path, Zip::Write);
    // 30 + 1 + 49 = 80 bytes would fit the 90 the directory alone suggests,
    // but only 50 are free.
    model["c"] = Content(49, 3);
    Add(zip, "c", Prepare(model["c"], 0));
    EXPECT_GT(OffsetOf(zip, "c"), OffsetOf(zip, "b"));
    model["d"] = Content(10, 4);
    Add(zip, "d", Prepare(model["d"], 0));
    EXPECT_EQ(OffsetOf(zip, "d"), 30u + 1 + 40 + 300);
  }
  EXPECT_EQ(CheckPackage(path, model), "OK");
  {
    Zip zip(path, Zip::Write);
    zip.Defragment(nullptr);
  }
  EXPECT_EQ(CheckPackage(path, model), "OK");
}

// The end record counts entries in 16 bits: a package of 65535 entries is
// full, and the next new entry is refused before anything is written.
TEST(ZipWriteTest, PackageWithTheLargestEntryCountRefusesNewEntries) {
  TempDir dir;
  const std::string path = (dir.Path() / "full.pak").string();
  Kel::Test::ZipPython(
      "open(sys.argv[1], 'wb').write(layout([('n%05d' % i, 0, 0, 0, b'', b'') for i in range(65534)]))\n",
      {path});
  {
    Zip zip(path, Zip::Write);
    Add(zip, "last", Prepare("x", 0));
    EXPECT_EQ(zip.GetEntryCount(), 65535u);
    const PreparedEntry more = Prepare("y", 0);
    EXPECT_THROW(Add(zip, "more", more), Kel::Exception);
    try {
      Add(zip, "more", more);
    } catch (const Zip::CorruptException&) {
      ADD_FAILURE() << "a full package is not a damaged one";
    } catch (const Kel::Exception&) {
    }
    // Replacing stays possible.
    Add(zip, "n00000", Prepare("z", 0));
  }
  EXPECT_EQ(Zip::ReadEntryCountOnDisk(path), std::optional<uint16_t>(65535));
  const std::string out = Kel::Test::ZipPython(
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(len(z.infolist()), z.read('last'), z.read('n00000'), 'more' in z.namelist())\n",
      {path});
  EXPECT_EQ(out, "65535 b'x' b'z' False\n");
}

TEST(ZipFreeGapsTest, BestFitWithShortRemaindersDropped) {
  struct Case {
    const char* name;
    std::vector<Kel::ZipFreeGap> gaps;
    uint64_t need;
    std::optional<uint64_t> position;
    std::vector<Kel::ZipFreeGap> after;
  };
  const Case cases[] = {
      {"no gap", {}, 10, std::nullopt, {}},
      {"none long enough", {{0, 50}}, 51, std::nullopt, {{0, 50}}},
      {"exact fit", {{100, 200}}, 100, 100, {}},
      {"remainder of 29 dropped", {{100, 200}}, 71, 100, {}},
      {"remainder of 30 kept", {{100, 200}}, 70, 100, {{170, 200}}},
      {"first fitting in list order", {{0, 40}, {100, 300}, {500, 600}}, 50, 100, {{0, 40}, {500, 600}, {150, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Kel::ZipFreeGap> gaps = c.gaps;
    EXPECT_EQ(Kel::AllocateZipFreeGap(gaps, c.need), c.position);
    ASSERT_EQ(gaps.size(), c.after.size());
    for (size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_EQ(gaps[i].start, c.after[i].start);
      EXPECT_EQ(gaps[i].end, c.after[i].end);
    }
  }
}

}  // namespace

namespace {

// What a crash leaves: the file as it stands after each change, before any
// commit. Opened with the Repair bit, every such file must come back as a
// package that outside tools read, holding every entry of that moment with
// its bytes (entries removed but not yet overwritten may come back too).
TEST(ZipCrashTest, FileLeftAtAnyPointIsRepairedWithoutLoss) {
  TempDir dir;
  const std::string path = (dir.Path() / "live.pak").string();
  {
    Zip zip(path, Zip::Write);
    for (int i = 0; i < 6; ++i) Add(zip, "base" + std::to_string(i), Prepare(Content(300 + 50 * i, i), i % 2 ? 8 : 0));
  }
  std::map<std::string, std::string> model;
  for (int i = 0; i < 6; ++i) model["base" + std::to_string(i)] = Content(300 + 50 * i, i);
  std::vector<std::string> snapshots;
  std::vector<std::map<std::string, std::string>> expected;
  Zip zip(path, Zip::Write);
  const auto snapshot = [&] {
    const std::string copy = (dir.Path() / ("snap" + std::to_string(snapshots.size()) + ".pak")).string();
    fs::copy_file(path, copy);
    snapshots.push_back(copy);
    expected.push_back(model);
  };
  const auto add = [&](const std::string& name, size_t size, int seed) {
    model[name] = Content(size, seed);
    Add(zip, name, Prepare(model[name], seed % 2 ? 8 : 0));
    snapshot();
  };
  snapshot();
  zip.RemoveEntry("base1");
  model.erase("base1");
  snapshot();
  add("small", 40, 11);  // into the freed span, the old directory still intact
  zip.RemoveEntry("base3");
  model.erase("base3");
  add("big", 3000, 12);  // appended over the old directory
  {
    CountingJob job(2);
    zip.Defragment(&job);
    snapshot();
  }
  zip.Defragment(nullptr);
  snapshot();
  add("after", 100, 13);

  std::string spec;
  for (size_t k = 0; k < snapshots.size(); ++k) {
    { Zip repaired(snapshots[k], Zip::Write | Zip::Repair | Zip::Check); }
    for (const auto& [name, plain] : expected[k])
      spec += std::to_string(k) + "\t" + name + "\t" + Kel::Test::ToHex(plain) + "\n";
  }
  const std::string out = Kel::Test::RunPython(
      "import sys, zipfile\n"
      "exp = {}\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "    if line:\n"
      "        k, n, h = line.split('\\t')\n"
      "        exp.setdefault(int(k), {})[n] = bytes.fromhex(h)\n"
      "ever = {n for e in exp.values() for n in e} | {'base1', 'base3'}\n"
      "for k, p in enumerate(sys.argv[1:]):\n"
      "    z = zipfile.ZipFile(p)\n"
      "    errs = []\n"
      "    if z.testzip() is not None:\n"
      "        errs.append('testzip')\n"
      "    names = {i.filename for i in z.infolist()}\n"
      "    errs += ['lost ' + n for n in exp.get(k, {}) if n not in names]\n"
      "    errs += ['unknown ' + n for n in names if n not in ever]\n"
      "    for i in z.infolist():\n"
      "        if i.filename in exp.get(k, {}) and z.open(i).read() != exp[k][i.filename]:\n"
      "            errs.append('bytes ' + i.filename)\n"
      "    print(k, ' '.join(errs) or 'OK')\n",
      snapshots, spec);
  std::string want;
  for (size_t k = 0; k < snapshots.size(); ++k) want += std::to_string(k) + " OK\n";
  EXPECT_EQ(out, want);
  for (const std::string& s : snapshots) {
    const Kel::Test::ChildResult unzip = Kel::Test::RunProgram({"unzip", "-tqq", s});
    EXPECT_TRUE(unzip.exited && unzip.exitCode == 0) << s << unzip.out;
  }
}

}  // namespace

namespace {

// A write the file system refuses (here: past the process's file size
// limit) throws CorruptException and changes nothing in memory; the file it
// leaves behind opens again with the Repair bit, every old entry intact.
TEST(ZipCrashTest, WriteRefusedByTheFileSystemLeavesARepairablePackage) {
  TempDir dir;
  const std::string path = (dir.Path() / "limited.pak").string();
  std::map<std::string, std::string> model;
  {
    Zip zip(path, Zip::Write);
    for (int i = 0; i < 4; ++i) {
      const std::string name = "old" + std::to_string(i);
      model[name] = Content(500 + 100 * i, i);
      Add(zip, name, Prepare(model[name], i % 2 ? 8 : 0));
    }
  }
  const uint64_t size = fs::file_size(path);
  const Kel::Test::ChildResult child = Kel::Test::RunScenario(
      {"zip_add_past_size_limit", path, std::to_string(size + 100), "5000"});
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out, "corrupt write failed unchanged\n");
  EXPECT_THROW(Zip(path, 0), Zip::CorruptException);  // the stale directory is not trusted
  { Zip repaired(path, Zip::Write | Zip::Repair); }
  EXPECT_EQ(CheckPackage(path, model), "OK");
}

}  // namespace
