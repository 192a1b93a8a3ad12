// Zip extraction checked against Python's zipfile and Info-ZIP: archives they
// make come out byte for byte with the entries' times, and hostile archives are
// refused without a byte written outside the target folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "packages/ZipExtractor.h"
#include "platform/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TmpfsMount.h"

namespace {

namespace fs = std::filesystem;
using Kel::Test::RunPython;
using Kel::Test::TempDir;

// Every file below `folder` as "relative-path size sha1 mtime" lines, sorted;
// written by Python so that our own walk is not the witness.
std::string Listing(const fs::path& folder) {
  return RunPython(R"(
import hashlib, os, sys
root = sys.argv[1]
out = []
for d, dirs, files in os.walk(root):
    for f in files:
        p = os.path.join(d, f)
        st = os.lstat(p)
        data = open(p, 'rb').read() if not os.path.islink(p) else b''
        out.append('%s %d %s %d' % (os.path.relpath(p, root), len(data),
                                    hashlib.sha1(data).hexdigest(), int(st.st_mtime)))
print('\n'.join(sorted(out)))
)",
                   {folder.string()});
}

// What the archive should extract to, computed by Python from the archive
// itself: entry names, contents and the local-time reading of the DOS time.
std::string ExpectedListing(const fs::path& zipPath) {
  return RunPython(R"(
import hashlib, sys, time, zipfile
out = {}
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        data = z.read(i)
        out[i.filename] = '%s %d %s %d' % (i.filename, len(data), hashlib.sha1(data).hexdigest(),
                                           int(time.mktime(i.date_time + (0, 0, -1))))
print('\n'.join(sorted(out.values())))
)",
                   {zipPath.string()});
}

void MakeZip(const fs::path& zipPath, const std::string& body) {
  RunPython("import sys, zipfile, os\npath = sys.argv[1]\n" + body, {zipPath.string()});
}

TEST(ZipExtractorTest, PythonArchivesExtractAsPythonReadsThem) {
  struct Case {
    const char* label;
    const char* body;
  } cases[] = {
      {"stored and deflated, explicit times",
       "with zipfile.ZipFile(path, 'w') as z:\n"
       "    z.writestr(zipfile.ZipInfo('a.txt', (2019, 3, 4, 5, 6, 8)), b'hello')\n"
       "    i = zipfile.ZipInfo('sub/b.bin', (2001, 12, 31, 23, 59, 58))\n"
       "    i.compress_type = zipfile.ZIP_DEFLATED\n"
       "    z.writestr(i, os.urandom(200000) + b'x' * 300000)\n"
       "    z.writestr(zipfile.ZipInfo('empty', (1999, 1, 1, 0, 0, 0)), b'')\n"},
      {"data descriptors from an unseekable stream",
       "class W:\n"
       "    def __init__(s, f): s.f = f\n"
       "    def write(s, b): return s.f.write(b)\n"
       "    def flush(s): s.f.flush()\n"
       "with open(path, 'wb') as f:\n"
       "    with zipfile.ZipFile(W(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "        with z.open(zipfile.ZipInfo('stream.dat', (2020, 2, 29, 12, 0, 0)), 'w') as e:\n"
       "            e.write(b'abc' * 100000)\n"},
      {"later duplicate replaces the earlier",
       "import warnings\nwarnings.simplefilter('ignore')\n"
       "with zipfile.ZipFile(path, 'w') as z:\n"
       "    z.writestr(zipfile.ZipInfo('dup', (2010, 1, 1, 0, 0, 0)), b'first')\n"
       "    z.writestr(zipfile.ZipInfo('dup', (2011, 1, 1, 0, 0, 0)), b'second one')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path zip = dir.Path() / "in.zip";
    MakeZip(zip, c.body);
    fs::create_directories(dir.Path() / "out" / "sub");
    ZipExtractor(zip.string()).ExtractAll((dir.Path() / "out").string());
    EXPECT_EQ(Listing(dir.Path() / "out"), ExpectedListing(zip));
  }
}

TEST(ZipExtractorTest, InfoZipArchiveMatchesUnzip) {
  TempDir dir;
  fs::create_directories(dir.Path() / "src" / "bin32");
  Kel::Test::WriteFileBytes(dir.Path() / "src" / "Trailgate.exe", std::string(70000, 'T'));
  Kel::Test::WriteFileBytes(dir.Path() / "src" / "bin32" / "game.dll", "not much");
  const fs::path zip = dir.Path() / "in.zip";
  Kel::Test::ChildOptions inSrc;
  inSrc.workDir = (dir.Path() / "src").string();
  auto r = Kel::Test::RunProgram({"zip", "-q", "-X", "-D", "-r", zip.string(), "."}, inSrc);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Kel::Test::RunProgram({"unzip", "-q", "-o", zip.string(), "-d", (dir.Path() / "ref").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  fs::create_directories(dir.Path() / "out" / "bin32");
  ZipExtractor extractor(zip.string());
  EXPECT_EQ(extractor.GetEntryCount(), 2);
  extractor.ExtractAll((dir.Path() / "out").string());
  EXPECT_EQ(Listing(dir.Path() / "out"), Listing(dir.Path() / "ref"));
}

TEST(ZipExtractorTest, EmptyArchiveEmptyTargetAndOverwrite) {
  TempDir dir;
  const fs::path empty = dir.Path() / "empty.zip";
  MakeZip(empty, "zipfile.ZipFile(path, 'w').close()\n");
  ZipExtractor(empty.string()).ExtractAll(dir.Str());

  const fs::path zip = dir.Path() / "one.zip";
  MakeZip(zip, "with zipfile.ZipFile(path, 'w') as z: z.writestr('f.txt', b'new')\n");
  fs::create_directories(dir.Path() / "cwd");
  Kel::Test::WriteFileBytes(dir.Path() / "cwd" / "f.txt", "old and longer");
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path() / "cwd");
  ZipExtractor(zip.string()).ExtractAll("");
  fs::current_path(before);
  EXPECT_EQ(Kel::Test::ReadFileBytes(dir.Path() / "cwd" / "f.txt"), "new");
  EXPECT_EQ(fs::directory_iterator(dir.Path() / "cwd")->path().filename(), "f.txt");
}

TEST(ZipExtractorTest, UnopenableArchivesThrow) {
  TempDir dir;
  Kel::Test::WriteFileBytes(dir.Path() / "zero.zip", "");
  Kel::Test::WriteFileBytes(dir.Path() / "text.zip", std::string(100, 'x'));
  for (const char* name : {"zero.zip", "text.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ZipExtractor((dir.Path() / name).string()), Kel::Exception);
  }
}

// Paths, kinds and sizes below `folder`, links not followed: a cheap check
// between cases (Python's listing is the witness at both ends).
std::string TreeShape(const fs::path& folder) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const auto status = e.symlink_status();
    lines.push_back(fs::relative(e.path(), folder).string() + " " +
                    std::to_string(static_cast<int>(status.type())) + " " +
                    (fs::is_regular_file(status) ? std::to_string(e.file_size()) : "-"));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Each archive must be refused, the target must hold no partial file, and the
// sandbox around it must be unchanged.
TEST(ZipExtractorTest, HostileArchivesAreRefusedCleanly) {
  struct Case {
    const char* label;
    const char* body;    // statements writing into the open ZipFile z
    const char* patch;   // "lie": sizes say 10 bytes; "crc": CRC off by one bit
    std::optional<uint64_t> limit;  // none: the free space
  } cases[] = {
      {"parent element", "z.writestr('../evil', b'x')", "", std::nullopt},
      {"parent inside", "z.writestr('sub/../../evil', b'x')", "", std::nullopt},
      {"absolute", "z.writestr('/tmp/abs_evil_zx', b'x')", "", std::nullopt},
      {"drive", "z.writestr('C:/evil', b'x')", "", std::nullopt},
      {"backslash parent", "z.writestr('..\\\\evil', b'x')", "", std::nullopt},
      {"folder entry", "z.writestr('dir/', b'')", "", std::nullopt},
      {"missing folder", "z.writestr('nowhere/evil', b'x')", "", std::nullopt},
      {"link entry",
       "i = zipfile.ZipInfo('lnk'); i.create_system = 3; i.external_attr = 0o120777 << 16; "
       "z.writestr(i, b'../outside')",
       "", std::nullopt},
      {"through existing link", "z.writestr('tolink/evil', b'x')", "", std::nullopt},
      {"bomb over limit", "z.writestr('bomb', b'\\0' * (20 << 20), zipfile.ZIP_DEFLATED)", "",
       1 << 20},
      {"total over limit",
       "z.writestr('a', b'\\0' * (600 << 10), zipfile.ZIP_DEFLATED); "
       "z.writestr('b', b'\\0' * (600 << 10), zipfile.ZIP_DEFLATED)",
       "", 1 << 20},
      {"lying size", "z.writestr('liar', b'\\0' * (4 << 20), zipfile.ZIP_DEFLATED)", "lie", std::nullopt},
      {"bad crc", "z.writestr('crc', b'payload' * 1000, zipfile.ZIP_DEFLATED)", "crc", std::nullopt},
  };
  // All archives come from one Python run; argv holds the folder, then per
  // case its body and patch.
  TempDir dir;
  std::vector<std::string> args{dir.Str()};
  for (const auto& c : cases) {
    args.push_back(c.body);
    args.push_back(c.patch);
  }
  RunPython(R"(
import os, struct, sys, zipfile
for n in range((len(sys.argv) - 2) // 2):
    body, patch = sys.argv[2 + 2 * n], sys.argv[3 + 2 * n]
    path = os.path.join(sys.argv[1], '%d.zip' % n)
    with zipfile.ZipFile(path, 'w') as z:
        exec(body)
    data = bytearray(open(path, 'rb').read())
    cd = data.rfind(b'PK\x01\x02')
    if patch == 'lie':
        struct.pack_into('<I', data, 22, 10)
        struct.pack_into('<I', data, cd + 24, 10)
    if patch == 'crc':
        for at in (14, cd + 16):
            struct.pack_into('<I', data, at, struct.unpack_from('<I', data, at)[0] ^ 1)
    open(path, 'wb').write(data)
)",
            args);

  const fs::path sandbox = dir.Path() / "sandbox";
  const fs::path target = sandbox / "a" / "target";
  fs::create_directories(target / "sub");
  fs::create_directories(sandbox / "outside");
  Kel::Test::WriteFileBytes(sandbox / "outside" / "keep", "keep");
  Kel::Test::WriteFileBytes(target / "sub" / "keep", "keep");
  fs::create_directory_symlink(sandbox / "outside", target / "tolink");
  const std::string before = Listing(sandbox);
  const std::string shape = TreeShape(sandbox);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    const fs::path zip = dir.Path() / (std::to_string(i) + ".zip");
    EXPECT_THROW(ZipExtractor(zip.string()).ExtractAll(target.string(), cases[i].limit),
                 Kel::Exception);
    EXPECT_EQ(TreeShape(sandbox), shape);
    EXPECT_FALSE(fs::exists("/tmp/abs_evil_zx"));
  }
  EXPECT_EQ(Listing(sandbox), before);
}

// A link already at an entry's final name is replaced, never written through;
// a stored name with a NUL byte (the reader cuts it or blanks the NUL) lands
// inside.
TEST(ZipExtractorTest, LinkAtFinalNameAndNulNameStayInside) {
  TempDir dir;
  const fs::path target = dir.Path() / "target";
  fs::create_directories(target);
  fs::create_directories(dir.Path() / "outside");
  Kel::Test::WriteFileBytes(dir.Path() / "outside" / "victim", "victim");
  fs::create_symlink(dir.Path() / "outside" / "victim", target / "link");
  const fs::path zip = dir.Path() / "in.zip";
  MakeZip(zip,
          "with zipfile.ZipFile(path, 'w') as z:\n"
          "    z.writestr('link', b'replaced')\n"
          "    z.writestr('evil_.txt', b'nul')\n"
          "data = open(path, 'rb').read().replace(b'evil_.txt', b'evil\\0.txt')\n"
          "open(path, 'wb').write(data)\n");
  try {
    ZipExtractor(zip.string()).ExtractAll(target.string());
  } catch (const Kel::Exception&) {
    // Refusing the odd name is as good as cutting it.
  }
  EXPECT_EQ(Kel::Test::ReadFileBytes(dir.Path() / "outside" / "victim"), "victim");
  EXPECT_FALSE(fs::is_symlink(target / "link"));
  EXPECT_EQ(Kel::Test::ReadFileBytes(target / "link"), "replaced");
  EXPECT_EQ(fs::directory_iterator(dir.Path() / "outside")->path().filename(), "victim");
  for (const auto& e : fs::directory_iterator(target)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "link" || name.rfind("evil", 0) == 0) << name;
  }
}

// Whatever sits at an entry's temporary name is removed and the file created
// anew: a hard or symbolic link there never carries the entry's bytes to the
// file it names, and something that cannot be removed fails the extraction
// without a byte written.
TEST(ZipExtractorTest, NothingAtTheTemporaryNameIsWrittenThrough) {
  TempDir dir;
  const fs::path zip = dir.Path() / "in.zip";
  MakeZip(zip, "with zipfile.ZipFile(path, 'w') as z: z.writestr('f.txt', b'from the archive')\n");
  const fs::path target = dir.Path() / "target";
  const fs::path victim = dir.Path() / "outside" / "victim";
  const fs::path planted = target / ".f.txt.part";
  struct Case {
    const char* label;
    std::function<void()> plant;
    bool extracts;
  } cases[] = {
      {"hard link to an outside file", [&] { fs::create_hard_link(victim, planted); }, true},
      {"symbolic link to an outside file", [&] { fs::create_symlink(victim, planted); }, true},
      {"leftover partial file", [&] { Kel::Test::WriteFileBytes(planted, "partial and longer than the entry"); }, true},
      {"folder", [&] { fs::create_directories(planted / "inner"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target);
    fs::remove_all(victim.parent_path());
    fs::create_directories(target);
    fs::create_directories(victim.parent_path());
    Kel::Test::WriteFileBytes(victim, "victim");
    c.plant();
    if (c.extracts) {
      ZipExtractor(zip.string()).ExtractAll(target.string());
      EXPECT_EQ(Kel::Test::ReadFileBytes(target / "f.txt"), "from the archive");
      EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
    } else {
      EXPECT_THROW(ZipExtractor(zip.string()).ExtractAll(target.string()), ZipTargetError);
      EXPECT_FALSE(fs::exists(target / "f.txt"));
    }
    EXPECT_EQ(Kel::Test::ReadFileBytes(victim), "victim");
    EXPECT_EQ(fs::hard_link_count(victim), 1u);
  }
}

// The limit is exact and 0 is a limit like any other: an entry may be as large
// as the limit, never larger, and the entries together no larger either;
// nothing of a refused archive is written. Without a limit the free space is
// the limit.
TEST(ZipExtractorTest, LimitIsExactAndRefusalWritesNothing) {
  struct Case {
    const char* label;
    const char* body;
    std::optional<uint64_t> limit;
    bool extracts;
  } cases[] = {
      {"as large as the limit", "z.writestr('a', b'12345')", 5, true},
      {"one byte over", "z.writestr('a', b'12345')", 4, false},
      {"empty entry, limit 0", "z.writestr('a', b'')", 0, true},
      {"one byte, limit 0", "z.writestr('a', b'1')", 0, false},
      {"together over", "z.writestr('a', b'123'); z.writestr('b', b'456')", 5, false},
      {"honest and deflated, over", "z.writestr('a', b'\\0' * (8 << 20), zipfile.ZIP_DEFLATED)", 1000, false},
      {"no limit: the free space", "z.writestr('a', b'12345')", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path zip = dir.Path() / "in.zip";
    MakeZip(zip, std::string("with zipfile.ZipFile(path, 'w') as z:\n    ") + c.body + "\n");
    const fs::path target = dir.Path() / "target";
    fs::create_directories(target);
    if (c.extracts) {
      ZipExtractor(zip.string()).ExtractAll(target.string(), c.limit);
      EXPECT_EQ(Listing(target), ExpectedListing(zip));
    } else {
      EXPECT_THROW(ZipExtractor(zip.string()).ExtractAll(target.string(), c.limit), ZipLimitError);
      EXPECT_TRUE(fs::is_empty(target));
    }
  }
}

// A disk that fills during an entry: the failure is the target's (with the
// system's disk-full code), the partial file is gone with the space it took,
// and the entry completed before it stays.
TEST(ZipExtractorTest, FullDiskIsTheTargetsFailureAndLeavesNoPartialFile) {
  TempDir dir;
  const fs::path zip = dir.Path() / "in.zip";
  MakeZip(zip,
          "with zipfile.ZipFile(path, 'w') as z:\n"
          "    z.writestr('first', os.urandom(8 << 10))\n"
          "    z.writestr('second', os.urandom(400 << 10), zipfile.ZIP_DEFLATED)\n");
  const fs::path target = dir.Path() / "target";
  Kel::Test::TmpfsMount disk(target, 128 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  try {
    ZipExtractor(zip.string()).ExtractAll(target.string(), 1 << 20);
    ADD_FAILURE() << "extracted onto a full disk";
  } catch (const ZipTargetError& e) {
    EXPECT_EQ(e.GetErrorCode(), Kel::Sys::kErrorDiskFull);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(target)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"first"});
  EXPECT_EQ(RunPython("import os, sys\nst = os.statvfs(sys.argv[1])\nprint((st.f_blocks - st.f_bfree) * st.f_frsize)\n",
                      {target.string()}),
            std::to_string(8 << 10) + "\n");
  // Without a limit the free space is one, and nothing is written at all.
  EXPECT_THROW(ZipExtractor(zip.string()).ExtractAll(target.string()), ZipLimitError);
}

}  // namespace
