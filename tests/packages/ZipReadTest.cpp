// Opening, listing and reading package archives written by other tools:
// Python's zipfile, Info-ZIP zip and a struct-packed layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Crc32.h"
#include "core/Exception.h"
#include "core/KelMemoryStream.h"
#include "packages/DataFormat.h"
#include "packages/Zip.h"
#include "tests/packages/ZipTestFixtures.h"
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

// Reads the entry's stored bytes and converts them from the entry's method to data format 0,
// passing the entry's CRC-32 along, so the result is the entry's plain content.
std::string Plain(Zip& zip, const Zip::Entry& entry) {
  auto stored = zip.ReadEntry(entry);
  auto plain = Kel::ConvertDataFormat(stored->GetData(), stored->GetSize(), entry.method, 0,
                                      entry.crc32);
  return Bytes(*plain);
}

// Our entries against zipfile's: same order, fields, offsets and stored bytes.
void ExpectSameAsPython(Zip& zip, const std::vector<ListedEntry>& expected) {
  // The listing from zipfile is the reference, so the two must match in count and in order before
  // the fields are compared pair by pair.
  const std::vector<Zip::Entry> entries = zip.ListEntries();
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const Zip::Entry& e = entries[i];
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.nameLength, expected[i].name.size());
    EXPECT_EQ(e.crc32, expected[i].crc);
    EXPECT_EQ(e.compressedSize, expected[i].compressedSize);
    EXPECT_EQ(e.uncompressedSize, expected[i].uncompressedSize);
    EXPECT_EQ(e.method, expected[i].method);
    // The offset is compared as well because ReadEntry finds the stored bytes through it; a wrong
    // offset would read some other entry's data.
    EXPECT_EQ(e.localHeaderOffset, expected[i].offset);
    auto stored = zip.ReadEntry(e);
    // A freshly read entry must start at position 0, or Bytes would compare only its tail.
    EXPECT_EQ(stored->GetPosition(), 0u);
    EXPECT_EQ(Bytes(*stored), expected[i].stored);
    const std::string plain = Plain(zip, e);
    // Decoding is checked twice: the plain length must equal the directory's uncompressed size,
    // and its CRC-32 must equal the directory's CRC.
    EXPECT_EQ(plain.size(), e.uncompressedSize);
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), e.crc32);
  }
}

class ZipReadTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return (dir_.Path() / name).string(); }
  TempDir dir_;
};

TEST_F(ZipReadTest, ZipfileArchivesListAndReadAsZipfileSeesThem) {
  const std::string path = PathOf("python.pak");
  ZipPython(
      "py_zip(sys.argv[1], [('a.txt', content(100, 1), zipfile.ZIP_STORED),\n"
      "                     ('dir/b.bin', content(5000, 2) * 3, zipfile.ZIP_DEFLATED),\n"
      "                     ('empty', b'', zipfile.ZIP_STORED),\n"
      "                     ('empty.z', b'', zipfile.ZIP_DEFLATED),\n"
      "                     ('Dir/B.BIN', content(7, 3), zipfile.ZIP_STORED)])\n",
      {path});
  const std::vector<ListedEntry> expected = PythonListing(path);
  ASSERT_EQ(expected.size(), 5u);
  // A snapshot of the file, so that after each open closes the test can prove that no write-back
  // happened.
  const std::string before = ReadFileBytes(path);
  // Read-only and writable opens alike must list the same entries; none of them may change the
  // file, because nothing was added.
  for (uint32_t mode : {0u, 2u, 4u, 5u, 7u}) {
    SCOPED_TRACE(mode);
    {
      Zip zip(path, mode);
      ExpectSameAsPython(zip, expected);
      EXPECT_FALSE(zip.IsModified());
    }
    // Nothing changed, so nothing was written back.
    EXPECT_EQ(ReadFileBytes(path), before);
  }
}

// After the rewrite, the entries x, y, z lie in the file in that order, but the directory lists
// them as z, y, x. Mode 0 therefore yields "zyx" and mode 4 yields "xyz".
TEST_F(ZipReadTest, ReadOnlyOpensKeepDirectoryOrderWritingOpensSortByOffset) {
  const std::string path = PathOf("order.pak");
  // zipfile writes the directory in entry order; reverse it so that the
  // directory order and the file order differ.
  ZipPython(
      "py_zip(sys.argv[1], [(n, content(40 + i, i), zipfile.ZIP_STORED)\n"
      "                     for i, n in enumerate(['x', 'y', 'z'])])\n"
      "b = bytearray(open(sys.argv[1], 'rb').read())\n"
      "e = end_pos(b)\n"
      "cnt, size, off = struct.unpack_from('<HII', b, e + 10)\n"
      "recs, p = [], off\n"
      "for _ in range(cnt):\n"
      "    n, x, c = struct.unpack_from('<HHH', b, p + 28)\n"
      "    recs.append(bytes(b[p:p + 46 + n + x + c])); p += 46 + n + x + c\n"
      "b[off:off + size] = b''.join(reversed(recs))\n"
      "open(sys.argv[1], 'wb').write(b)\n",
      {path});
  // Concatenating the names turns the entry order into one string that can be compared in a single
  // check.
  auto names = [](Zip& zip) {
    std::string s;
    for (const Zip::Entry& e : zip.ListEntries()) s += e.name;
    return s;
  };
  {
    Zip zip(path, 0);
    EXPECT_EQ(names(zip), "zyx");
  }
  {
    Zip zip(path, 4);
    EXPECT_EQ(names(zip), "xyz");
  }
}

TEST_F(ZipReadTest, InfoZipArchivesWithExtraFieldsAreRead) {
  const fs::path src = dir_.Path() / "src";
  fs::create_directories(src / "sub");
  Kel::Test::WriteFileBytes(src / "one.txt", std::string(3000, 'a') + "tail");
  // The data contains the local-header signature bytes, so a reader that took those bytes for a
  // header would misread the entry.
  Kel::Test::WriteFileBytes(src / "sub" / "two.bin", std::string("\x00\x01\x02PK\x03\x04", 8));
  // With -9 the entries are deflated and with -0 they are stored, so both methods pass through the
  // extra-field handling.
  for (const char* flags : {"-9", "-0"}) {
    SCOPED_TRACE(flags);
    const std::string path = PathOf(std::string("info") + flags + ".pak");
    Kel::Test::ChildOptions options;
    options.workDir = src.string();
    // Without -X, zip adds extra fields to both local and central headers.
    const auto r = Kel::Test::RunProgram({"zip", "-q", flags, "-r", path, "."}, options);
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
    const std::vector<ListedEntry> expected = PythonListing(path);
    const std::string before = ReadFileBytes(path);
    {
      Zip zip(path, 0);
      ExpectSameAsPython(zip, expected);
      // This check confirms that zip really added extra fields; without them the test would prove
      // nothing about skipping them.
      for (const Zip::Entry& e : zip.ListEntries()) EXPECT_GT(e.extraLength, 0u) << e.name;
    }
    {
      // A writable open drops the extra fields from the directory it will
      // write; until something changes, the file stays as it is.
      Zip zip(path, 2);
      // The directory is checked only for extra fields; the content is still read through the
      // original local header, which keeps its extra field.
      for (const Zip::Entry& e : zip.ListEntries()) EXPECT_EQ(e.extraLength, 0u) << e.name;
      EXPECT_EQ(Plain(zip, *zip.FindEntry("one.txt")), std::string(3000, 'a') + "tail");
    }
    // Dropping the extra fields changed only the in-memory directory; the file on disk is
    // byte-for-byte the same.
    EXPECT_EQ(ReadFileBytes(path), before);
  }
}

TEST_F(ZipReadTest, CommentsUpToTheLargestAreIgnored) {
  // A comment of 65535 bytes is the longest the 16-bit length field allows. The end record must
  // then be found that far back, across a run of 'P' bytes that resemble the start of a signature.
  for (int length : {1, 65534, 65535}) {
    SCOPED_TRACE(length);
    const std::string path = PathOf("comment" + std::to_string(length) + ".pak");
    ZipPython(
        "py_zip(sys.argv[1], [('c', content(10, 4), zipfile.ZIP_STORED)],\n"
        "       comment=b'P' * int(sys.argv[2]))\n",
        {path, std::to_string(length)});
    Zip zip(path, 0);
    ASSERT_EQ(zip.ListEntries().size(), 1u);
    EXPECT_EQ(Plain(zip, *zip.FindEntry("c")), ZipPython("sys.stdout.buffer.write(content(10, 4))"));
  }
}

// The archive holds a duplicate name and a name that differs only in case.
TEST_F(ZipReadTest, FindEntryMatchesNamesByteForByteAndTakesTheFirst) {
  const std::string path = PathOf("names.pak");
  ZipPython(
      "import warnings; warnings.simplefilter('ignore')\n"
      "py_zip(sys.argv[1], [('Data/Map.bin', b'first', zipfile.ZIP_STORED),\n"
      "                     ('Data/Map.bin', b'second', zipfile.ZIP_STORED),\n"
      "                     ('data/map.bin', b'lower', zipfile.ZIP_STORED)])\n",
      {path});
  Zip zip(path, 0);
  auto found = zip.FindEntry("Data/Map.bin");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(Bytes(*zip.ReadEntry(*found)), "first");
  EXPECT_EQ(Bytes(*zip.ReadEntry(*zip.FindEntry("data/map.bin"))), "lower");
  // Case, slash direction and a trailing space each make a different name, so no match is found.
  EXPECT_FALSE(zip.FindEntry("DATA/MAP.BIN").has_value());
  EXPECT_FALSE(zip.FindEntry("Data\\Map.bin").has_value());
  EXPECT_FALSE(zip.FindEntry("Data/Map.bin ").has_value());
}

// The smallest package with a stored and a deflated entry, byte for byte.
TEST_F(ZipReadTest, TwoEntryPackageFromTheLayoutIsRead) {
  const std::string golden = Kel::Test::FromHex(
      "504b030400000000000000000000ac2a93d8020000000200000001000000616869504b03"
      "0400000000080000000000ac2a93d804000000020000000100000062cbc80400504b0102"
      "000000000000000000000000ac2a93d80200000002000000010000000000000000000000"
      "00000000000061504b0102000000000000080000000000ac2a93d8040000000200000001"
      "000000000000000000000000002100000062504b050600000000020002005e0000004400"
      "00000000");
  // The 184 bytes hold two local headers, two central headers and the end record.
  ASSERT_EQ(golden.size(), 184u);
  const std::string path = PathOf("golden.pak");
  Kel::Test::WriteFileBytes(path, golden);
  Zip zip(path, 7);
  const std::vector<Zip::Entry> entries = zip.ListEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].localHeaderOffset, 0u);
  // The first local header takes 31 bytes for a 1-byte name with no extra field. Adding 2 stored
  // bytes gives 33, the second entry's offset.
  EXPECT_EQ(entries[1].localHeaderOffset, 33u);
  EXPECT_EQ(Plain(zip, entries[0]), "hi");
  EXPECT_EQ(Plain(zip, entries[1]), "hi");
  EXPECT_EQ(Zip::GetLocalHeaderSize(1, 0), 31u);
  // A 46-byte fixed central header plus lengths 1, 2 and 3 gives 52.
  EXPECT_EQ(Zip::GetCentralHeaderSize(1, 2, 3), 52u);
}

// Entries in every valid data format, packed by Python, read back by us.
TEST_F(ZipReadTest, EntriesOfEveryDataFormatAreReadAsStored) {
  const std::string plain = ZipPython("sys.stdout.buffer.write(content(3000, 9) + b'end')");
  // One CRC over the plain content serves every entry, because each format encodes the same input.
  const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  const auto* data = reinterpret_cast<const uint8_t*>(plain.data());
  const auto size = static_cast<uint32_t>(plain.size());
  std::string script = "entries = []\n";
  std::vector<std::pair<uint16_t, std::string>> stored;
  for (uint16_t id : {0, 2, 3, 4, 6, 8}) {
    // Kind-2 bytes are opaque: any bytes do.
    std::string bytes = (id == 3 || id == 6)
                            ? std::string("kind two ") + std::to_string(id)
                            : Bytes(*Kel::ConvertDataFormat(data, size, 0, id, crc));
    stored.emplace_back(id, bytes);
    // Each entry is named after its id, uses that id as its method and carries the shared CRC and
    // plain size. Its hex-encoded stored bytes go into the layout unchanged.
    script += "entries.append(('id" + std::to_string(id) + "', " + std::to_string(id) + ", " +
              std::to_string(crc) + ", " + std::to_string(size) + ", bytes.fromhex('" +
              Kel::Test::ToHex(bytes) + "'), b'G' * " + std::to_string(id * 10) + "))\n";
  }
  const std::string path = PathOf("formats.pak");
  script += "open(sys.argv[1], 'wb').write(layout(entries))\n";
  ZipPython(script, {path});
  // zipfile lists the ids as methods, with our CRC and sizes.
  const std::vector<ListedEntry> listed = PythonListing(path);
  ASSERT_EQ(listed.size(), stored.size());
  Zip zip(path, 7);
  for (size_t i = 0; i < stored.size(); ++i) {
    // The stored list follows the same order as the entries written, so index i matches zipfile's
    // i-th listing.
    const auto [id, bytes] = stored[i];
    SCOPED_TRACE(id);
    EXPECT_EQ(listed[i].method, id);
    EXPECT_EQ(listed[i].crc, crc);
    auto entry = zip.FindEntry("id" + std::to_string(id));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->method, id);
    EXPECT_EQ(entry->crc32, crc);
    // Whatever the method, ReadEntry returns the stored bytes exactly as they were packed.
    EXPECT_EQ(Bytes(*zip.ReadEntry(*entry)), bytes);
    // Only ids whose bytes came from ConvertDataFormat can be converted back to the plain content.
    if (id != 3 && id != 6) {
      EXPECT_EQ(Plain(zip, *entry), plain);
    }
  }
}

TEST_F(ZipReadTest, MissingFileOpensEmptyAndWritableOpenLeavesNothingBehind) {
  const std::string path = PathOf("missing.pak");
  {
    // A read-only open of a missing file yields an empty archive and creates nothing on disk.
    Zip zip(path, 0);
    EXPECT_TRUE(zip.ListEntries().empty());
    EXPECT_FALSE(zip.IsModified());
    EXPECT_FALSE(fs::exists(path));
  }
  {
    // The writable open creates the file at once and counts as modified, so closing it runs a
    // commit.
    Zip zip(path, 3);
    EXPECT_TRUE(zip.ListEntries().empty());
    EXPECT_TRUE(zip.IsModified());
    EXPECT_TRUE(fs::exists(path));
  }
  // The commit of an archive without entries deletes its file.
  EXPECT_FALSE(fs::exists(path));
}

// The file on disk is named in mixed case; the open is given the lower-cased path and still finds
// the file.
TEST_F(ZipReadTest, LowerCasedPathOpensTheFileAsNamedOnDisk) {
  ZipPython("py_zip(sys.argv[1], [('e', b'x', zipfile.ZIP_STORED)])\n", {PathOf("Mixed_01.PAK")});
  Zip zip(PathOf("mixed_01.pak"), 0);
  EXPECT_EQ(zip.ListEntries().size(), 1u);
}

TEST_F(ZipReadTest, PathThatCannotBeOpenedThrowsFileException) {
  fs::create_directories(dir_.Path() / "folder.pak");
  // The catch clauses run in order, so a damaged-archive exception is reported as a failure before
  // the general file exception can absorb it.
  try {
    Zip zip(PathOf("folder.pak"), 0);
    FAIL() << "opened a folder";
  } catch (const Zip::CorruptException&) {
    FAIL() << "a folder is not a damaged archive";
  } catch (const Kel::FileException& e) {
    EXPECT_EQ(e.GetPath(), PathOf("folder.pak"));
    // The exception must carry the path that was asked for and a nonzero system error code.
    EXPECT_NE(e.GetErrorCode(), 0u);
  }
}

}  // namespace
