// The archive manager: descriptor files read into one map, shared archives
// by normalised path, the per-thread archive cache, and the package choice
// that treats a package of 65535 entries as full. Descriptor files and
// packages are written by Python.
#include "packages/ZipManager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "config/AppFolders.h"
#include "core/Exception.h"
#include "core/TextUtils.h"
#include "packages/PackageNames.h"
#include "platform/LastError.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/packages/ZipWriteFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace ZM = Kel::ZipManager;
using Kel::Zip;
using Kel::Test::CheckPackage;
using Kel::Test::Content;
using Kel::Test::DescPython;
using Kel::Test::Prepare;
using Kel::Test::TempDir;

struct DescFileCase {
  const char* name;
  // Python: writes descriptor files into folder F (w(name, bytes) writes one).
  const char* files;
  bool result;
  // Names expected in the map, each with its CRC-32; every other name tried absent.
  std::map<std::string, uint32_t> present;
  std::vector<std::string> absent;
};

const DescFileCase kDescFiles[] = {
    {"valid file", "w('a.xbc', xbc([record(b'x/1', 11, 12, 13, 14, 1, 1, b'p1,p2'), record(b'x/2', 21, 0, 0, 0)]))",
     true, {{"x/1", 11}, {"x/2", 21}}, {}},
    {"no records", "w('a.xbc', xbc([]))", true, {}, {"x/1"}},
    {"no descriptor folder", "import shutil; shutil.rmtree(F)", true, {}, {"x/1"}},
    {"other files are not descriptor files",
     "w('a.txt', b'junk'); w('b.xbc.bak', b'junk'); w('c.xbc', xbc([record(b'x/1', 1, 0, 0, 0)]))",
     true, {{"x/1", 1}}, {}},
    {"extension in capitals", "w('A.XBC', xbc([record(b'x/1', 5, 0, 0, 0)]))", true, {{"x/1", 5}}, {}},
    {"version 2 still contributes", "w('a.xbc', xbc([record(b'x/1', 7, 0, 0, 0)], version=2))", false,
     {{"x/1", 7}}, {}},
    {"last record cut short contributes nothing",
     "w('a.xbc', xbc([record(b'x/1', 1, 0, 0, 0), record(b'x/2', 2, 0, 0, 0)])[:-3])", false, {},
     {"x/1", "x/2"}},
    {"file shorter than its version", "w('a.xbc', b'\\x01')", false, {}, {"x/1"}},
    {"empty file", "w('a.xbc', b'')", false, {}, {"x/1"}},
    {"count far beyond the data",
     "w('a.xbc', xbc([record(b'x/1', 1, 0, 0, 0)], n=0x1fffffff, form=4))", false, {}, {"x/1"}},
    {"count of the reserved form", "w('a.xbc', struct.pack('<HH', 1, 0xe000) + record(b'x/1', 1, 0, 0, 0))",
     false, {}, {"x/1"}},
    {"name length beyond the data", "w('a.xbc', struct.pack('<H', 1) + count(1) + count(60000) + b'abc')",
     false, {}, {"abc"}},
    {"counts in 3- and 4-byte forms",
     "w('a.xbc', xbc([record(b'x/1', 3, 0, 0, 0)], form=3)); w('b.xbc', xbc([record(b'x/2', 4, 0, 0, 0)], form=4))",
     true, {{"x/1", 3}, {"x/2", 4}}, {}},
    {"long name in a 3-byte string count",
     "w('a.xbc', xbc([record(b'n' * 40000, 9, 0, 0, 0)]))", true, {{std::string(40000, 'n'), 9}}, {}},
    {"bytes after the records are ignored", "w('a.xbc', xbc([record(b'x/1', 8, 0, 0, 0)]) + b'trailing')",
     true, {{"x/1", 8}}, {}},
    {"repeated name: the first record wins",
     "w('a.xbc', xbc([record(b'x/1', 1, 0, 0, 0), record(b'x/1', 2, 0, 0, 0)]))", true, {{"x/1", 1}}, {}},
    {"two files: the first listed wins",
     "w('b.xbc', xbc([record(b'x/1', 2, 0, 0, 0)])); w('a.xbc', xbc([record(b'x/1', 1, 0, 0, 0)]))", true,
     {{"x/1", 1}}, {}},
    {"one bad file spoils only itself",
     "w('a.xbc', xbc([record(b'x/1', 1, 0, 0, 0)])[:-1]); w('b.xbc', xbc([record(b'x/2', 2, 0, 0, 0)]))",
     false, {{"x/2", 2}}, {"x/1"}},
    {"a folder named like a descriptor file is one that cannot be read",
     "os.mkdir(os.path.join(F, 'a.xbc')); w('b.xbc', xbc([record(b'x/2', 2, 0, 0, 0)]))", false, {{"x/2", 2}}, {}},
};

// Every case's files in one Python run: case k in <dir>/k/file_descs, made
// by its Python (w(name, bytes) writes one file into folder F).
void WriteDescFolders(const TempDir& dir, const std::vector<std::string>& files) {
  std::string script =
      "def w(n, b):\n"
      "    open(os.path.join(F, n), 'wb').write(b)\n";
  for (size_t k = 0; k < files.size(); ++k) {
    const fs::path folder = dir.Path() / std::to_string(k) / "file_descs";
    fs::create_directories(folder);
    script += "F = '" + folder.string() + "'\n" + files[k] + "\n";
  }
  DescPython(script);
}

TEST(FileDescLoadTest, DescriptorFilesAreReadWholeOrNotAtAll) {
  TempDir dir;
  std::vector<std::string> files;
  for (const DescFileCase& c : kDescFiles) files.push_back(c.files);
  WriteDescFolders(dir, files);
  for (size_t k = 0; k < std::size(kDescFiles); ++k) {
    const DescFileCase& c = kDescFiles[k];
    SCOPED_TRACE(c.name);
    ZM::ResetFileDescsForTesting();
    const std::string base = (dir.Path() / std::to_string(k)).string() + "/";
    EXPECT_EQ(ZM::SetDirectory(base), c.result);
    EXPECT_EQ(ZM::GetDirectory(), base);
    for (const auto& [name, crc] : c.present) {
      const FileDesc* desc = ZM::FindFileDesc(name);
      ASSERT_NE(desc, nullptr) << name.substr(0, 20);
      EXPECT_EQ(desc->crc32, crc);
    }
    for (const std::string& name : c.absent) EXPECT_EQ(ZM::FindFileDesc(name), nullptr) << name;
    EXPECT_EQ(ZM::GetFileDescs().size(), c.present.size());
  }
  ZM::ResetFileDescsForTesting();
}

// The load names the first descriptor file it could not take whole and
// why, so that a caller can refuse to act on an incomplete set; a load that
// takes every file clears it. Nothing waits on a FIFO, and a file past the
// limit is not read.
TEST(FileDescLoadTest, TheFileNotTakenWholeIsNamedWithItsCause) {
  struct Case {
    const char* name;
    const char* files;  // Python, as above
    uint32_t error;     // 0: every file taken
  };
  const Case cases[] = {
      {"valid", "w('a.xbc', xbc([record(b'x/1', 1, 0, 0, 0)]))", 0},
      {"cut short", "w('a.xbc', xbc([record(b'x/1', 1, 0, 0, 0)])[:-2])", Kel::Sys::kErrorFileCorrupt},
      {"empty", "w('a.xbc', b'')", Kel::Sys::kErrorFileCorrupt},
      {"another version", "w('a.xbc', xbc([record(b'x/1', 1, 0, 0, 0)], version=2))", Kel::Sys::kErrorFileCorrupt},
      {"folder", "os.mkdir(os.path.join(F, 'a.xbc'))", Kel::Sys::kErrorBadFileType},
      {"fifo", "os.mkfifo(os.path.join(F, 'a.xbc'))", Kel::Sys::kErrorBadFileType},
      {"past the limit",
       "f = open(os.path.join(F, 'a.xbc'), 'wb'); f.write(xbc([record(b'x/1', 1, 0, 0, 0)])); f.truncate(134217729); f.close()",
       Kel::Sys::kErrorFileTooLarge},
  };
  TempDir dir;
  std::vector<std::string> files;
  for (const Case& c : cases) files.push_back(c.files);
  WriteDescFolders(dir, files);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    ZM::ResetFileDescsForTesting();
    const std::string base = (dir.Path() / std::to_string(k)).string() + "/";
    const fs::path file = dir.Path() / std::to_string(k) / "file_descs" / "a.xbc";
    testing::internal::CaptureStderr();
    bool loaded = true;
    EXPECT_TRUE(Kel::Test::ReturnsAtOnce(file.string(), [&] { loaded = ZM::SetDirectory(base); }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, cases[k].error == 0);
    const auto failure = ZM::GetFileDescFailure();
    if (cases[k].error == 0) {
      EXPECT_FALSE(failure.has_value());
      continue;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, file.string());
    EXPECT_EQ(failure->error, cases[k].error);
    if (cases[k].error == Kel::Sys::kErrorFileTooLarge) {
      EXPECT_NE(err.find("\"" + file.string() + "\": it is larger than 134217728 bytes"), std::string::npos) << err;
    }
    // Mended, the next load takes it and the failure is gone.
    fs::remove(file);
    DescPython("open(sys.argv[1], 'wb').write(xbc([record(b'x/1', 1, 0, 0, 0)]))", {file.string()});
    EXPECT_TRUE(ZM::LoadFileDescs());
    EXPECT_FALSE(ZM::GetFileDescFailure().has_value());
    EXPECT_NE(ZM::FindFileDesc("x/1"), nullptr);
  }
  ZM::ResetFileDescsForTesting();
}

// A descriptor file its reader may not read is named with that cause (the
// check drops the rights that let root read any file).
TEST(FileDescLoadTest, AnUnreadableDescriptorFileIsNamed) {
  ZM::ResetFileDescsForTesting();
  TempDir dir;
  fs::create_directories(dir.Path() / "file_descs");
  const fs::path file = dir.Path() / "file_descs" / "a.xbc";
  DescPython("open(sys.argv[1], 'wb').write(xbc([record(b'x/1', 1, 0, 0, 0)]))", {file.string()});
  fs::permissions(file, fs::perms::none);
  std::optional<ZM::FileDescFailure> failure;
  testing::internal::CaptureStderr();
  const bool bound = Kel::Test::RunBoundByFileModes([&] {
    ZM::SetDirectory(dir.Str() + "/");
    failure = ZM::GetFileDescFailure();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  if (!bound) GTEST_SKIP() << "the rights to pass file modes cannot be given up here";
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->path, file.string());
  EXPECT_EQ(failure->error, Kel::Sys::kErrorAccessDenied);
  EXPECT_NE(err.find("Access is denied; its entries are not described"), std::string::npos) << err;
  EXPECT_EQ(ZM::FindFileDesc("x/1"), nullptr);
  ZM::ResetFileDescsForTesting();
}

TEST(FileDescLoadTest, FieldsAreReadInOrderAndLoadingAgainOnlyAdds) {
  ZM::ResetFileDescsForTesting();
  TempDir first;
  TempDir second;
  for (const TempDir* d : {&first, &second}) fs::create_directories(d->Path() / "file_descs");
  DescPython(
      "open(os.path.join(sys.argv[1], 'file_descs', 'a.xbc'), 'wb').write(xbc([\n"
      "    record(b'x/1', 0x01020304, 0xa0b0c0d0, 70000, 65536, 1, 2, b'12,34')]))\n"
      "open(os.path.join(sys.argv[2], 'file_descs', 'a.xbc'), 'wb').write(xbc([\n"
      "    record(b'x/1', 5, 5, 5, 5), record(b'x/2', 6, 6, 6, 6)]))\n",
      {first.Str(), second.Str()});
  ASSERT_TRUE(ZM::SetDirectory(first.Str() + "/"));
  const FileDesc* desc = ZM::FindFileDesc("x/1");
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->crc32, 0x01020304u);
  EXPECT_EQ(desc->storedCrc32, 0xa0b0c0d0u);
  EXPECT_EQ(desc->size, 70000u);
  EXPECT_EQ(desc->storedSize, 65536u);
  EXPECT_EQ(desc->compressed, 1);
  EXPECT_EQ(desc->cipherKind, 2);
  EXPECT_EQ(desc->packageIds, "12,34");
  EXPECT_EQ(ZM::FindFileDesc("X/1"), nullptr);  // names are exact
  // The same folder again changes nothing; another adds what is new.
  ASSERT_TRUE(ZM::SetDirectory(first.Str() + "/"));
  ASSERT_TRUE(ZM::SetDirectory(second.Str() + "/"));
  EXPECT_EQ(ZM::FindFileDesc("x/1"), desc);
  EXPECT_EQ(desc->crc32, 0x01020304u);
  ASSERT_NE(ZM::FindFileDesc("x/2"), nullptr);
  EXPECT_EQ(ZM::GetFileDescs().size(), 2u);
  ZM::ResetFileDescsForTesting();
}

class ZipManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On disk in mixed case; the manager keys archives by the lower-cased path.
    disk_ = (dir_.Path() / "Pkg.pak").string();
    Kel::Test::ZipPython("py_zip(sys.argv[1], [('first', content(100, 1), zipfile.ZIP_STORED)])\n",
                         {disk_});
  }
  std::string Lower() const { return ToLower(disk_); }
  std::map<std::string, std::string> Added(std::initializer_list<std::string> names) const {
    std::map<std::string, std::string> model = {{"first", Content(100, 1)}};
    for (const std::string& n : names) model[n] = Content(n.size() * 10, 2);
    return model;
  }
  void AddNamed(Zip& zip, const std::string& name) {
    const Kel::Test::PreparedEntry e = Prepare(Content(name.size() * 10, 2), 0);
    zip.AddEntry(name, e.desc, e.stored.data(), static_cast<uint32_t>(e.stored.size()));
  }

  TempDir dir_;
  std::string disk_;
};

TEST_F(ZipManagerTest, SpellingsOfOnePathShareOneArchive) {
  std::string backslashes = Lower();
  for (char& ch : backslashes)
    if (ch == '/') ch = '\\';
  std::string doubled = Lower();
  doubled.insert(doubled.rfind('/'), "/");
  const auto a = ZM::GetZip(Lower(), 0);
  EXPECT_EQ(ZM::GetZip(disk_, 0), a);
  std::string upper = disk_;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(ZM::GetZip(upper, 0), a);
  EXPECT_EQ(ZM::GetZip(backslashes, 0), a);
  EXPECT_EQ(ZM::GetZip(doubled, 0), a);
  EXPECT_EQ(ZM::GetZip("  " + disk_ + " ", 0), a);
  EXPECT_EQ(a->ListEntries().size(), 1u);
}

TEST_F(ZipManagerTest, AskingForWritingRaisesTheOpenArchive) {
  auto read = ZM::GetZip(disk_, 0);
  EXPECT_EQ(read->GetMode(), 0u);
  auto write = ZM::GetZip(disk_, Zip::Write);
  EXPECT_EQ(write, read);
  EXPECT_EQ(read->GetMode(), uint32_t{Zip::Write});
  // Other bits are not added; writing is not taken away.
  EXPECT_EQ(ZM::GetZip(disk_, Zip::Check | Zip::Repair), read);
  EXPECT_EQ(read->GetMode(), uint32_t{Zip::Write});
  AddNamed(*write, "second");
  read.reset();
  write.reset();
  EXPECT_EQ(ZM::FindOpenZip(disk_), nullptr);
  EXPECT_EQ(CheckPackage(disk_, Added({"second"})), "OK");
  // Released by everyone: the next caller gets a freshly opened archive.
  const auto again = ZM::GetZip(disk_, 0);
  EXPECT_EQ(again->GetMode(), 0u);
  EXPECT_EQ(again->ListEntries().size(), 2u);
}

TEST_F(ZipManagerTest, CacheScopeKeepsArchivesOpenUntilItEnds) {
  {
    ZM::ZipCacheScope outer;
    {
      ZM::ZipCacheScope inner;
      AddNamed(*ZM::GetZip(disk_, Zip::Write), "cached");
    }
    // Still held by the thread's cache: not committed yet.
    const auto held = ZM::FindOpenZip(disk_);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->IsModified());
    EXPECT_EQ(Zip::ReadEntryCountOnDisk(disk_), std::optional<uint16_t>());
  }
  EXPECT_EQ(ZM::FindOpenZip(disk_), nullptr);
  EXPECT_EQ(CheckPackage(disk_, Added({"cached"})), "OK");
  // Outside a scope the last release commits at once.
  AddNamed(*ZM::GetZip(disk_, Zip::Write), "direct");
  EXPECT_EQ(ZM::FindOpenZip(disk_), nullptr);
  EXPECT_EQ(CheckPackage(disk_, Added({"cached", "direct"})), "OK");
}

// The raise to writing opens the file again; when that fails the caller
// learns it, and the archive reads nothing stale afterwards.
TEST_F(ZipManagerTest, RaiseThatCannotReopenThrowsToTheCaller) {
  const auto read = ZM::GetZip(disk_, 0);
  const Zip::Entry first = read->ListEntries().at(0);
  Kel::Test::WriteFileBytes(disk_, std::string(200, 'x'));  // damaged behind its back
  EXPECT_THROW(ZM::GetZip(disk_, Zip::Write), Zip::CorruptException);
  EXPECT_TRUE(read->ListEntries().empty());
  EXPECT_THROW(read->ReadEntry(first), Zip::CorruptException);
}

TEST_F(ZipManagerTest, FailedOpenIsNotRemembered) {
  const std::string broken = (dir_.Path() / "broken.pak").string();
  Kel::Test::WriteFileBytes(broken, std::string(100, 'x'));
  EXPECT_THROW(ZM::GetZip(broken, 0), Zip::CorruptException);
  EXPECT_EQ(ZM::FindOpenZip(broken), nullptr);
  // Nor does it block a later open of the repaired file.
  Kel::Test::ZipPython("py_zip(sys.argv[1], [('z', b'z', zipfile.ZIP_STORED)])\n", {broken});
  EXPECT_EQ(ZM::GetZip(broken, 0)->ListEntries().size(), 1u);
}

class PackageChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Path() / "paks");
    AppFolders::SetPackageFolder(dir_.Str() + "/paks/");
  }
  void TearDown() override { AppFolders::SetPackageFolder(""); }
  std::string Pak(const std::string& name) const { return AppFolders::GetPackageFolder() + name; }
  void WriteTiny(const std::string& name, int entries) {
    Kel::Test::ZipPython(
        "open(sys.argv[1], 'wb').write(layout([('n%05d' % i, 0, 0, 0, b'', b'') for i in range(int(sys.argv[2]))]))\n",
        {Pak(name), std::to_string(entries)});
  }
  TempDir dir_;
};

TEST_F(PackageChoiceTest, PackageWithTheLargestEntryCountIsFull) {
  WriteTiny("a_b_01.pak", 65534);
  EXPECT_EQ(AppFolders::SelectPakForWrite("a/b/c", 10), Pak("a_b_01.pak"));
  {
    // One more entry, not yet committed: the open archive's count decides.
    const auto zip = ZM::GetZip(Pak("a_b_01.pak"), Zip::Write);
    const Kel::Test::PreparedEntry e = Prepare("x", 0);
    zip->AddEntry("last", e.desc, e.stored.data(), 1);
    EXPECT_TRUE(AppFolders::IsPakFull(Pak("a_b_01.pak")));
    EXPECT_EQ(AppFolders::SelectPakForWrite("a/b/c", 10), Pak("a_b_02.pak"));
  }
  // Committed: the count on disk decides.
  EXPECT_EQ(ZM::FindOpenZip(Pak("a_b_01.pak")), nullptr);
  EXPECT_EQ(AppFolders::SelectPakForWrite("a/b/c", 10), Pak("a_b_02.pak"));
  // A package whose end record cannot be read is not judged full.
  Kel::Test::WriteFileBytes(Pak("a_b_01.pak"), "not a package");
  EXPECT_FALSE(AppFolders::IsPakFull(Pak("a_b_01.pak")));
}

}  // namespace
