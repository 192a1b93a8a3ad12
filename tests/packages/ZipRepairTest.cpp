// Opening damaged archives with the Repair bit: the directory is rebuilt from
// the local headers and written back, or the package is emptied. Python's
// zipfile and Info-ZIP unzip check what is left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Crc32.h"
#include "core/KelMemoryStream.h"
#include "packages/DataFormat.h"
#include "packages/Zip.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TmpfsMount.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Kel::Zip;
using Kel::Test::Bytes;
using Kel::Test::ListedEntry;
using Kel::Test::PythonListing;
using Kel::Test::ReadFileBytes;
using Kel::Test::TempDir;
using Kel::Test::ZipPython;

// Writes, for each (file name, damage), a zipfile archive of three entries
// (stored, deflated, stored) with the damage applied to its bytes `b`, and
// returns zipfile's listing of the undamaged archive.
std::vector<ListedEntry> MakeDamaged(const fs::path& dir,
                                     const std::vector<std::pair<std::string, std::string>>& cases) {
  std::string script = "CASES = [\n";
  for (const auto& [name, damage] : cases)
    script += "  ('" + name + "', r\"\"\"" + damage + "\n\"\"\"),\n";
  script +=
      "]\n"
      "good = os.path.join(sys.argv[1], 'good.zip')\n"
      "py_zip(good, [('a.txt', content(120, 1), zipfile.ZIP_STORED),\n"
      "              ('dir/b.bin', content(4000, 2) * 2, zipfile.ZIP_DEFLATED),\n"
      "              ('c', content(60, 3), zipfile.ZIP_STORED)])\n"
      "base = open(good, 'rb').read()\n"
      "listing(good)\n"
      "os.remove(good)\n"
      "for fname, code in CASES:\n"
      "    b = bytearray(base)\n"
      "    e = end_pos(b)\n"
      "    cnt, dsize, doff = struct.unpack_from('<HII', b, e + 10)\n"
      "    exec(code)\n"
      "    open(os.path.join(sys.argv[1], fname), 'wb').write(b)\n";
  return Kel::Test::ParseListing(ZipPython(script, {dir.string()}));
}

void ExpectEntries(Zip& zip, const std::vector<ListedEntry>& expected) {
  const std::vector<Zip::Entry> entries = zip.ListEntries();
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].crc32, expected[i].crc);
    EXPECT_EQ(entries[i].compressedSize, expected[i].compressedSize);
    EXPECT_EQ(entries[i].uncompressedSize, expected[i].uncompressedSize);
    EXPECT_EQ(entries[i].method, expected[i].method);
    EXPECT_EQ(entries[i].localHeaderOffset, expected[i].offset);
    EXPECT_EQ(Bytes(*zip.ReadEntry(entries[i])), expected[i].stored);
  }
}

// Info-ZIP unzip tests every entry of each file.
void ExpectUnzipAccepts(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const auto r = Kel::Test::RunProgram({"unzip", "-tq", path});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << path << ": " << r.out << r.err;
  }
}

class ZipRepairTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return (dir_.Path() / name).string(); }
  TempDir dir_;
};

TEST_F(ZipRepairTest, BrokenDirectoryIsRebuiltFromLocalHeaders) {
  struct Case {
    const char* name;
    const char* damage;
    uint32_t mode;
  };
  const Case cases[] = {
      {"end signature zeroed", "b[e:e + 4] = bytes(4)", 3},
      {"directory cut off", "b = b[:doff]", 3},
      {"central signature broken", "b[doff] = 0", 7},
      {"directory offset wrong", "struct.pack_into('<I', b, e + 16, 7)", 3},
      {"overlapping entries, found when checking",
       "struct.pack_into('<I', b, doff + 46 + 5 + 42, 3)", 7},
      {"garbage after the end record", "b += b'PK' * 100", 3},
      {"end record missing, read-only repair", "b[e] = 0", 5},
      // A crash while an entry was appended leaves its header or data cut
      // short where the directory was; the entries before it survive.
      {"appended header cut short", "b = b[:doff] + LOCAL.pack(0x04034b50, 0, 0, 0, 0, 0, 5, 300, 300, 3, 0)[:10]", 3},
      {"appended name cut short", "b = b[:doff] + LOCAL.pack(0x04034b50, 0, 0, 0, 0, 0, 5, 300, 300, 3, 0) + b'n'", 3},
      {"appended data cut short", "b = b[:doff] + LOCAL.pack(0x04034b50, 0, 0, 0, 0, 0, 5, 300, 300, 3, 0) + b'new' + bytes(200)", 7},
  };
  std::vector<std::pair<std::string, std::string>> damages;
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    damages.emplace_back("case" + std::to_string(i) + ".pak", cases[i].damage);
    paths.push_back(PathOf(damages.back().first));
  }
  const std::vector<ListedEntry> expected = MakeDamaged(dir_.Path(), damages);
  ASSERT_EQ(expected.size(), 3u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Zip zip(paths[i], cases[i].mode);
    ExpectEntries(zip, expected);
    // The rebuilt directory is already on disk.
    EXPECT_FALSE(zip.IsModified());
  }
  ExpectUnzipAccepts(paths);
  const auto listings = Kel::Test::TestedListings(paths);
  for (size_t i = 0; i < listings.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(listings[i].size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(listings[i][k].name, expected[k].name);
      EXPECT_EQ(listings[i][k].offset, expected[k].offset);
      EXPECT_EQ(listings[i][k].crc, expected[k].crc);
      EXPECT_EQ(listings[i][k].stored, expected[k].stored);
    }
    // Nothing is left behind the new directory and its end record.
    const std::string bytes = ReadFileBytes(paths[i]);
    ASSERT_GE(bytes.size(), 22u);
    EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), "PK\x05\x06");
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
  }
}

// Unused spans (left by removed entries) before, between and after entries
// keep every entry where it was; a stray 'P' right before a header hides
// nothing.
TEST_F(ZipRepairTest, EntriesBehindUnusedSpansAndStrayBytesAreKept) {
  const std::string path = PathOf("gaps.pak");
  ZipPython(
      "es = [('one', 0, zlib.crc32(b'1' * 50), 50, b'1' * 50, b'G' * 64),\n"
      "      ('two', 0, zlib.crc32(b'2' * 70), 70, b'2' * 70, b'P'),\n"
      "      ('three', 0, zlib.crc32(b'3' * 9), 9, b'3' * 9, b'PK\\x03'),\n"
      "      ('four', 0, zlib.crc32(b''), 0, b'', b'G' * 31)]\n"
      "b = layout(es)\n"
      "e = end_pos(b)\n"
      "b[e:e + 4] = bytes(4)\n"
      "open(sys.argv[1], 'wb').write(b)\n",
      {path});
  {
    Zip zip(path, 3);
    std::string names;
    for (const Zip::Entry& e : zip.ListEntries())
      names += e.name + "@" + std::to_string(e.localHeaderOffset) + " ";
    EXPECT_EQ(names, "one@64 two@148 three@254 four@329 ");
    EXPECT_EQ(Bytes(*zip.ReadEntry(*zip.FindEntry("three"))), "333333333");
  }
  ExpectUnzipAccepts({path});
  EXPECT_EQ(Kel::Test::TestedListings({path}).at(0).size(), 4u);
}

TEST_F(ZipRepairTest, ArchiveWithNothingToSaveIsEmptiedAndDeleted) {
  for (uint32_t mode : {3u, 7u, 5u}) {
    SCOPED_TRACE(mode);
    const std::string path = PathOf("junk.pak");
    Kel::Test::WriteFileBytes(path, std::string(5000, 'P') + "PK\x05\x06 not a record");
    {
      Zip zip(path, mode);
      EXPECT_TRUE(zip.ListEntries().empty());
      // Emptied on disk already; with the Write bit a fresh empty file
      // stands until the commit deletes it.
      EXPECT_EQ(fs::exists(path), (mode & Zip::Write) != 0);
    }
    EXPECT_FALSE(fs::exists(path));
  }
}

// A repair whose rebuilt directory cannot be written (a full volume, a file
// size limit) keeps every entry on disk for the next repair: a refused write
// says nothing against the entries.
TEST_F(ZipRepairTest, RebuildThatCannotBeWrittenKeepsThePackage) {
  struct Case {
    const char* name;
    bool onFullVolume;
  };
  for (const Case& c : {Case{"file size limit", false}, Case{"full volume", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.Path() / (c.onFullVolume ? "full" : "limited");
    std::optional<Kel::Test::TmpfsMount> volume;
    if (c.onFullVolume) {
      volume.emplace(folder, 1 << 20);
      if (!volume->Mounted()) GTEST_SKIP() << "full-volume case: mounting a tmpfs is not allowed here";
    } else {
      fs::create_directories(folder);
    }
    const std::string path = (folder / "cut.pak").string();
    const std::vector<ListedEntry> expected = MakeDamaged(folder, {{"cut.pak", "b = b[:doff]"}});
    const std::string before = ReadFileBytes(path);
    {
      std::optional<Kel::Test::FileSizeLimit> limit;
      if (c.onFullVolume) {
        // Fills the volume to its last byte; dd's complaint is expected.
        Kel::Test::RunProgram({"dd", "if=/dev/zero", "of=" + (folder / "filler").string(), "bs=4096"});
      } else {
        limit.emplace(before.size());
      }
      EXPECT_THROW(Zip(path, Zip::Repair), Zip::CommitException);
      EXPECT_THROW(Zip(path, Zip::Repair | Zip::Write), Zip::CommitException);
    }
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(ReadFileBytes(path), before);
    // With the cause gone the next repair finds every entry.
    fs::remove(folder / "filler");
    {
      Zip zip(path, Zip::Repair);
      ExpectEntries(zip, expected);
    }
    ExpectUnzipAccepts({path});
  }
}

// Without the Repair bit a damaged archive is reported, not touched.
TEST_F(ZipRepairTest, DamageWithoutRepairBitReachesTheCaller) {
  const std::string path = PathOf("plain.pak");
  MakeDamaged(dir_.Path(), {{"plain.pak", "b[e] = 0"}});
  const std::string before = ReadFileBytes(path);
  for (uint32_t mode : {0u, 2u, 4u, 6u}) {
    EXPECT_THROW(Zip(path, mode), Zip::CorruptException) << mode;
    EXPECT_EQ(ReadFileBytes(path), before);
  }
}

// A package that cannot even be emptied (its folder is read-only for this
// user) is reported as a file fault, and the process goes on.
TEST_F(ZipRepairTest, PackageThatCannotBeEmptiedThrowsFileException) {
  const char* helper = std::getenv("KEL_TEST_HELPER");
  ASSERT_NE(helper, nullptr);
  const fs::path folder = dir_.Path() / "ro";
  fs::create_directories(folder);
  const std::string path = (folder / "junk.pak").string();
  Kel::Test::WriteFileBytes(path, std::string(100, 'x'));
  fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write | fs::perms::others_read |
                            fs::perms::others_write);
  const auto r = Kel::Test::RunProgram({"setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups", helper, "zip_open", path, "3"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "file exception 5\n");
  EXPECT_EQ(ReadFileBytes(path), std::string(100, 'x'));
}

}  // namespace
