// The pieces that keep a package writer close to the disk's speed: the gap
// list changed in place, the kept free-space figure, the name digests and
// the gathered write. Each is held against the plain rule it stands for, and
// the free-space figure against a volume that really fills.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "packages/PakFile.h"
#include "packages/Zip.h"
#include "packages/ZipFreeGaps.h"
#include "packages/ZipFreeSpace.h"
#include "packages/ZipNameCounts.h"
#include "tests/packages/ZipWriteFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TmpfsMount.h"

namespace {

namespace fs = std::filesystem;
using Kel::Zip;
using Kel::ZipFreeGap;
using Kel::Test::Content;
using Kel::Test::Prepare;
using Kel::Test::PreparedEntry;
using Kel::Test::TempDir;

std::string Describe(const std::vector<ZipFreeGap>& gaps) {
  std::string out;
  for (const ZipFreeGap& g : gaps) out += std::to_string(g.start) + "-" + std::to_string(g.end) + " ";
  return out;
}


// The page cache's view of a whole file: pages cached and pages dirty, from
// the kernel's own count; none where the kernel cannot tell.
struct CachedPages {
  uint64_t cached = 0;
  uint64_t dirty = 0;
};
std::optional<CachedPages> PageCacheOf(const std::string& path) {
#ifndef SYS_cachestat
  constexpr long SYS_cachestat = 451;
#endif
  struct {
    uint64_t offset, length;  // length 0: to the end of the file
  } range{0, 0};
  struct {
    uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
  } stat{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const long r = ::syscall(SYS_cachestat, fd, &range, &stat, 0);
  ::close(fd);
  if (r != 0) return std::nullopt;
  return CachedPages{stat.cache, stat.dirty};
}

// Pages of the file held in memory, as mincore sees them through a mapping.
uint64_t ResidentPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return 0;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((static_cast<size_t>(size) + page - 1) / page);
  uint64_t resident = 0;
  if (::mincore(map, static_cast<size_t>(size), in.data()) == 0)
    resident = static_cast<uint64_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
  ::munmap(map, static_cast<size_t>(size));
  return resident;
}

// Random placements and freed spans, many of equal length so that the order
// of ties matters: the list must choose the same places and keep the same
// order as the copy-and-sort functions, from a list in file order on.
TEST(ZipFreeGapListTest, ChoosesAndOrdersAsTheSortingFunctions) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto length = [&rng] { return uint64_t{30} + 10 * (rng() % 12); };
    std::vector<ZipFreeGap> start;
    uint64_t at = 0;
    for (uint32_t k = rng() % 30; k > 0; --k) {
      at += 7 + rng() % 50;
      const uint64_t end = at + length();
      start.push_back(ZipFreeGap{at, end});
      at = end;
    }
    std::vector<ZipFreeGap> expected = start;
    Kel::ZipFreeGapList list;
    list.Reset(start);
    for (int step = 0; step < 200; ++step) {
      if (rng() % 3 == 0) {
        at += 11;
        const uint64_t end = at + length();
        Kel::AddZipFreeGap(expected, at, end);
        list.Add(at, end);
        at = end;
      } else {
        const uint64_t need = 10 + rng() % 140;
        const std::optional<uint64_t> position = Kel::AllocateZipFreeGap(expected, need);
        const std::optional<size_t> index = list.Find(need);
        ASSERT_EQ(index.has_value(), position.has_value()) << step;
        if (index) {
          EXPECT_EQ(list.Take(*index, need), *position) << step;
        }
      }
      ASSERT_EQ(Describe(list.Gaps()), Describe(expected)) << step;
    }
    EXPECT_EQ(list.Total(), Kel::TotalZipFreeGaps(expected));
  }
}

TEST(ZipSpaceBudgetTest, AsksTheVolumeWhenTheFigureCouldBeWrong) {
  using Clock = Kel::ZipSpaceBudget::Clock;
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* name;
    bool asked;
    uint64_t available;
    uint64_t written;
    std::chrono::milliseconds age;
    uint64_t bytes;
    bool covers;
  };
  const Case cases[] = {
      {"never asked", false, 0, 0, {}, 1, false},
      {"room with the margin to spare", true, 1000 * kMiB, 0, {}, 10 * kMiB, true},
      {"request plus margin exactly", true, Kel::kZipSpaceMargin + 5, 0, {}, 5, true},
      {"one byte short of the margin", true, Kel::kZipSpaceMargin + 5, 0, {}, 6, false},
      {"nearly full volume", true, 10 * kMiB, 0, {}, 1, false},
      {"own writes used the room", true, 100 * kMiB, 40 * kMiB, {}, 1, false},
      {"own writes past the figure", true, 100 * kMiB, 200 * kMiB, {}, 0, false},
      {"figure just young enough", true, 1000 * kMiB, 0, Kel::kZipSpaceFigureLife - std::chrono::milliseconds(1), 1, true},
      {"figure too old", true, 1000 * kMiB, 0, Kel::kZipSpaceFigureLife, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kel::ZipSpaceBudget budget;
    if (c.asked) budget.Reset(c.available, t0);
    budget.Charge(c.written);
    EXPECT_EQ(budget.Covers(c.bytes, t0 + c.age), c.covers);
    budget.Forget();
    EXPECT_FALSE(budget.Covers(0, t0));
  }
}

// The digests never deny a name some entry carries, and deny the names no
// entry carries any more, through growth and removals.
TEST(ZipNameCountsTest, DeniesOnlyNamesNoEntryCarries) {
  Kel::ZipNameCounts counts;
  std::map<std::string, int> held;
  std::mt19937 rng(7);
  const auto name = [](uint32_t k) { return "planets/p1/tile_" + std::to_string(k) + ".bin"; };
  for (int step = 0; step < 20000; ++step) {
    const uint32_t k = rng() % 3000;
    if (rng() % 3 == 0 && held[name(k)] > 0) {
      counts.Remove(name(k));
      --held[name(k)];
    } else {
      counts.Add(name(k));
      ++held[name(k)];
    }
  }
  counts.Remove("never added");
  for (uint32_t k = 0; k < 3000; ++k)
    EXPECT_EQ(counts.MayHold(name(k)), held[name(k)] > 0) << name(k);
  EXPECT_FALSE(counts.MayHold("never added"));
  EXPECT_FALSE(counts.MayHold(""));
  counts.Add("");
  EXPECT_TRUE(counts.MayHold(""));
  counts.Clear();
  EXPECT_FALSE(counts.MayHold(name(0)));
}

TEST(PakFileTest, GatheredWritesLandBackToBack) {
  TempDir dir;
  const std::string path = (dir.Path() / "spans.bin").string();
  Kel::Test::WriteFileBytes(path, std::string(100, '.'));
  Kel::PakFile file;
  ASSERT_TRUE(file.Open(path, Kel::PakFile::Access::ReadWrite));
  const std::string a = "head", b = "name", c = Content(70000, 3);
  EXPECT_TRUE(file.WriteAt(10, {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}}));
  // More pieces than one call takes, and pieces past the end of the file.
  const std::string p(1, 'p');
  EXPECT_TRUE(file.WriteAt(90, {{p.data(), 1}, {p.data(), 1}, {p.data(), 1}, {p.data(), 1},
                                {p.data(), 1}, {p.data(), 1}, {p.data(), 1}, {p.data(), 1},
                                {p.data(), 1}, {c.data(), c.size()}}));
  EXPECT_FALSE(file.HasFailed());
  file.Close();
  const std::string expected =
      std::string(10, '.') + "headname" + std::string(72, '.') + std::string(9, 'p') + c;
  EXPECT_EQ(Kel::Test::ReadFileBytes(path), expected);
  // A closed file fails, and says so.
  EXPECT_FALSE(file.WriteAt(0, {{a.data(), a.size()}}));
  EXPECT_TRUE(file.HasFailed());
}

// Large writes, sent to the disk and dropped from the cache as they go:
// wherever they start, however their pieces are cut and on whatever volume,
// the file holds the same bytes as after plain writes, read back through the
// archive's own descriptor (which had cached the old bytes) and by a reader
// of its own.
TEST(PakFileTest, LargeWritesLandAsSmallOnesDo) {
  TempDir dir;
  const fs::path memory = dir.Path() / "mem";
  Kel::Test::TmpfsMount tmpfs(memory, 64 << 20);
  struct Case {
    uint64_t offset;
    size_t head;  // bytes of the first piece; the rest in a second and a third
    size_t size;
  };
  const Case cases[] = {
      {0, 30, 2 << 20},               // aligned start and end
      {1, 30, (2 << 20) + 4094},      // neither end on a block
      {4095, 46, (1 << 20) + 4097},   // from a block's last byte to a block's first
      {5000, 30, (1 << 20) + 100},    // neither end on a block, a block short of the other cases
      {123457, 30, (17 << 20) + 333}, // more than one step sent to the disk, twice over
      {3, 0, 9 << 20},                // one piece
  };
  std::vector<fs::path> folders = {dir.Path()};
  if (tmpfs.Mounted()) folders.push_back(memory);
  int seed = 0;
  for (const fs::path& folder : folders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(folder.string() + " @" + std::to_string(c.offset) + " +" + std::to_string(c.size));
      const std::string path = (folder / "large.bin").string();
      // Old bytes around and under the write, read once so the cache holds them.
      std::string expected = Content(c.offset + c.size + 7000, ++seed);
      Kel::Test::WriteFileBytes(path, expected);
      Kel::PakFile file;
      ASSERT_TRUE(file.Open(path, Kel::PakFile::Access::ReadWrite));
      std::string cached(expected.size(), '\0');
      ASSERT_TRUE(file.ReadAt(0, cached.data(), cached.size()));
      const std::string bytes = Content(c.size, ++seed);
      const size_t second = std::min<size_t>(c.head + 11, c.size);
      ASSERT_TRUE(file.WriteAt(c.offset, {{bytes.data(), c.head},
                                          {bytes.data() + c.head, second - c.head},
                                          {bytes.data() + second, c.size - second}}));
      expected.replace(c.offset, c.size, bytes);
      // Past the old end as well.
      const uint64_t past = expected.size() + 1;
      ASSERT_TRUE(file.WriteAt(past, {{bytes.data(), bytes.size()}}));
      expected += std::string(1, '\0') + bytes;
      std::string back(expected.size(), '\0');
      ASSERT_TRUE(file.ReadAt(0, back.data(), back.size()));
      EXPECT_TRUE(back == expected);
      EXPECT_FALSE(file.HasFailed());
      file.Close();
      EXPECT_TRUE(Kel::Test::ReadFileBytes(path) == expected);
    }
  }
  // A file opened for reading takes no write, however large.
  const std::string path = (dir.Path() / "read.bin").string();
  const std::string old = Content(3 << 20, 99);
  Kel::Test::WriteFileBytes(path, old);
  Kel::PakFile reader;
  ASSERT_TRUE(reader.Open(path, Kel::PakFile::Access::Read));
  const std::string bytes = Content(2 << 20, 100);
  EXPECT_FALSE(reader.WriteAt(4096, {{bytes.data(), bytes.size()}}));
  EXPECT_TRUE(reader.HasFailed());
  reader.Close();
  EXPECT_TRUE(Kel::Test::ReadFileBytes(path) == old);
}

// A long run of writes on a disk: the bytes are sent to the disk as they
// come, so that little is left dirty at any time or at the end, and the
// pages that have reached the disk leave the cache. In pieces as small as
// the entries of a download that are written one by one.
TEST(PakFileTest, WrittenBytesGoToTheDiskAndLeaveTheCache) {
  const auto inMemory = [](const fs::path& folder) {
    struct statfs volume {};
    return ::statfs(folder.c_str(), &volume) == 0 && volume.f_type == TMPFS_MAGIC;
  };
  // Where the temporary folder is in memory, /var/tmp is usually on a disk.
  const fs::path base = inMemory(fs::temp_directory_path()) ? fs::path("/var/tmp") : fs::temp_directory_path();
  if (inMemory(base)) GTEST_SKIP() << "no temporary folder on a disk (" << base << " is in memory)";
  TempDir dir(base);
  const std::string path = (dir.Path() / "behind.bin").string();
  constexpr size_t kPiece = size_t{128} << 10;
  constexpr size_t kTotal = size_t{128} << 20;
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::string piece = Content(kPiece, 7);
  Kel::PakFile file;
  ASSERT_TRUE(file.Open(path, Kel::PakFile::Access::Create));
  std::optional<uint64_t> mostDirty;
  for (size_t at = 0; at < kTotal; at += kPiece) {
    ASSERT_TRUE(file.WriteAt(at, {{piece.data(), piece.size()}}));
    if (const auto pages = PageCacheOf(path)) mostDirty = std::max(mostDirty.value_or(0), pages->dirty);
  }
  file.Close();
  EXPECT_FALSE(file.HasFailed());
  if (mostDirty) {
    EXPECT_LE(*mostDirty * page, uint64_t{16} << 20);
    EXPECT_LE(PageCacheOf(path)->dirty * page, uint64_t{2} << 20);
  }
  // What was still on its way to the disk at the close may stay.
  EXPECT_LE(ResidentPages(path) * page, uint64_t{96} << 20);
  // And the bytes are all there.
  const std::string back = Kel::Test::ReadFileBytes(path);
  ASSERT_EQ(back.size(), kTotal);
  for (size_t at = 0; at < kTotal; at += kPiece) {
    ASSERT_EQ(back.compare(at, kPiece, piece), 0) << at;
  }
}

// Small appends are held back and reach the file together, in order, before
// anything else is done with it: a read, a write elsewhere, its size, a cut,
// the close. A held write that fails leaves the file failed.
TEST(PakFileTest, AppendsAreHeldUntilTheFileIsUsedOtherwise) {
  TempDir dir;
  const std::string path = (dir.Path() / "held.bin").string();
  Kel::Test::WriteFileBytes(path, "start");
  const std::string a = Content(3000, 1);
  const std::string b = Content(20000, 2);
  const std::string large = Content(100000, 3);
  using Touch = std::function<bool(Kel::PakFile&)>;
  const std::pair<const char*, Touch> touches[] = {
      {"read", [](Kel::PakFile& f) { char c; return f.ReadAt(0, &c, 1); }},
      {"write", [](Kel::PakFile& f) { return f.WriteAt(0, "S", 1); }},
      {"size", [](Kel::PakFile& f) { uint64_t size = 0; return f.GetSize(size) && size == 5 + 3000 + 20000 + 30; }},
      {"resize", [](Kel::PakFile& f) { return f.Resize(5 + 3000 + 20000 + 30); }},
      {"flush", [](Kel::PakFile& f) { return f.Flush(); }},
      {"close", [](Kel::PakFile& f) { f.Close(); return true; }},
  };
  for (const auto& [name, touch] : touches) {
    SCOPED_TRACE(name);
    Kel::Test::WriteFileBytes(path, "start");
    Kel::PakFile file;
    ASSERT_TRUE(file.Open(path, Kel::PakFile::Access::ReadWrite));
    ASSERT_TRUE(file.AppendAt(5, {{a.data(), a.size()}}));
    ASSERT_TRUE(file.AppendAt(5 + a.size(), {{b.data(), b.size()}, {"headerheaderheaderheaderheader", 30}}));
    EXPECT_EQ(Kel::Test::ReadFileBytes(path), "start");
    EXPECT_TRUE(touch(file));
    const std::string head = std::string(name) == "write" ? "Start" : "start";
    EXPECT_TRUE(Kel::Test::ReadFileBytes(path) == head + a + b + "headerheaderheaderheaderheader");
    EXPECT_FALSE(file.HasFailed());
  }
  // Appends that do not follow the held bytes, and large ones, are not held.
  {
    Kel::Test::WriteFileBytes(path, "start");
    Kel::PakFile file;
    ASSERT_TRUE(file.Open(path, Kel::PakFile::Access::ReadWrite));
    ASSERT_TRUE(file.AppendAt(5, {{a.data(), a.size()}}));
    ASSERT_TRUE(file.AppendAt(5 + a.size() + 1, {{b.data(), b.size()}}));
    EXPECT_TRUE(Kel::Test::ReadFileBytes(path) == "start" + a);
    ASSERT_TRUE(file.AppendAt(5 + a.size() + 1 + b.size(), {{large.data(), large.size()}}));
    EXPECT_TRUE(Kel::Test::ReadFileBytes(path) == "start" + a + '\0' + b + large);
  }
  // Held bytes that no longer fit on the volume.
  const fs::path volume = dir.Path() / "vol";
  Kel::Test::TmpfsMount disk(volume, 64 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const std::string full = (volume / "full.bin").string();
  Kel::Test::RunProgram({"dd", "if=/dev/zero", "of=" + full, "bs=4096", "count=15"});
  Kel::PakFile file;
  ASSERT_TRUE(file.Open(full, Kel::PakFile::Access::ReadWrite));
  ASSERT_TRUE(file.AppendAt(15 * 4096, {{b.data(), b.size()}}));
  EXPECT_FALSE(file.HasFailed());
  EXPECT_FALSE(file.Flush());
  EXPECT_TRUE(file.HasFailed());
}

// On a volume that really fills, with no test figure: every entry that does
// not fit is refused before anything is written, also when another program
// took the room between two entries; what was stored before stays.
TEST(ZipWriterSpaceTest, FullVolumeRefusesEntriesBeforeWriting) {
  TempDir dir;
  const fs::path volume = dir.Path() / "vol";
  Kel::Test::TmpfsMount disk(volume, 1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const std::string path = (volume / "full.pak").string();
  std::map<std::string, std::string> stored;
  int refused = 0;
  {
    Zip zip(path, Zip::Write);
    for (int k = 0; k < 20; ++k) {
      const std::string name = "e" + std::to_string(k);
      const PreparedEntry e = Prepare(Content(96 << 10, k), 0);
      const std::string before = Kel::Test::ReadFileBytes(path);
      try {
        zip.AddEntry(name, e.desc, e.stored.data(), e.desc.storedSize);
        stored[name] = Content(96 << 10, k);
      } catch (const Zip::CorruptException& ex) {
        EXPECT_EQ(Kel::ZipDefectName(ex.GetDefect().kind), Kel::ZipDefectName(Kel::ZipDefect::NotEnoughSpace));
        EXPECT_EQ(Kel::Test::ReadFileBytes(path), before);
        ++refused;
        break;
      }
    }
    ASSERT_EQ(refused, 1);
    ASSERT_GE(stored.size(), 2u);
    // Free some room, store one more entry, then let another program take
    // the room again before the next.
    zip.RemoveEntry("e0");
    stored.erase("e0");
    const PreparedEntry small = Prepare(Content(1000, 50), 0);
    zip.AddEntry("small", small.desc, small.stored.data(), small.desc.storedSize);
    stored["small"] = Content(1000, 50);
    const std::string filler = (volume / "filler").string();
    Kel::Test::RunProgram({"dd", "if=/dev/zero", "of=" + filler, "bs=4096", "count=1000"});
    const std::string before = Kel::Test::ReadFileBytes(path);
    const PreparedEntry next = Prepare(Content(8000, 51), 0);
    try {
      zip.AddEntry("next", next.desc, next.stored.data(), next.desc.storedSize);
      ADD_FAILURE() << "stored on a full volume";
    } catch (const Zip::CorruptException& ex) {
      EXPECT_EQ(Kel::ZipDefectName(ex.GetDefect().kind), Kel::ZipDefectName(Kel::ZipDefect::NotEnoughSpace));
    }
    EXPECT_EQ(Kel::Test::ReadFileBytes(path), before);
    fs::remove(filler);
  }
  EXPECT_EQ(Kel::Test::CheckPackage(path, stored), "OK");
}

}  // namespace
