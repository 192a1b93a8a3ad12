// Path texts, file queries and actions, and folders.
#include "core/FilesAndPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/Exception.h"
#include "core/FileTimeValue.h"
#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::ScopedEnv;

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

struct TextCase {
  std::string in;
  std::string out;
};

// NormalizePath trims surrounding whitespace (tabs, CR/LF, vertical tab and form feed included),
// turns backslashes into slashes, collapses runs of separators and lowercases ASCII letters only.
// A leading double slash collapses to one, and a text of nothing but whitespace comes back empty.
TEST(PathTextTest, NormalizePath) {
  const TextCase cases[] = {
      {"  C:\\Games\\Quorvane\\\\Data\\ ", "c:/games/quorvane/data/"},
      {"\t/Home/Alice//Games///PAKS/x.PAK\r\n", "/home/alice/games/paks/x.pak"},
      {"//server\\Share", "/server/share"},
      {"Caf\xC3\x89/\xC3\x89T\xC3\x89", "caf\xC3\x89/\xC3\x89t\xC3\x89"},  // only ASCII is lowered
      {"\v\f", ""},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(NormalizePath(c.in), c.out) << c.in;
}

// ToNativePath turns backslashes into slashes and drops exactly one trailing separator, except for
// the bare root. That is why "/srv/data//" keeps one slash.
TEST(PathTextTest, SlashHandling) {
  const TextCase native[] = {
      {"/", "/"},  // the root keeps its separator
      {"/srv/data/", "/srv/data"},
      {"/srv/data//", "/srv/data/"},
      {"c:\\games\\", "c:/games"},
      {"a\\b/c", "a/b/c"},
      {"", ""},
  };
  for (const TextCase& c : native) EXPECT_EQ(ToNativePath(c.in), c.out) << c.in;

  // Both forms must agree. A slash is added only when the text is non-empty and does not already
  // end in either separator, so "a\\" is left as it is and "" stays empty.
  const TextCase with[] = {{"", ""}, {"a", "a/"}, {"a/", "a/"}, {"a\\", "a\\"}, {"/", "/"}};
  for (const TextCase& c : with) {
    EXPECT_EQ(WithTrailingSlash(c.in), c.out) << c.in;
    std::string inPlace = c.in;
    AppendTrailingSlash(inPlace);
    EXPECT_EQ(inPlace, c.out) << c.in;
  }
  // JoinPath inserts a slash only when the folder part is non-empty and lacks a trailing
  // separator. An existing trailing backslash serves as the separator.
  EXPECT_EQ(JoinPath("", "name.txt"), "name.txt");
  EXPECT_EQ(JoinPath("/srv/a", "b.txt"), "/srv/a/b.txt");
  EXPECT_EQ(JoinPath("c:\\x\\", "b.txt"), "c:\\x\\b.txt");

  // Exactly one trailing separator of either kind is removed. A one-character root ("/" or "\\")
  // is never reduced to an empty string.
  const TextCase strip[] = {{"a/", "a"}, {"a\\", "a"}, {"a//", "a/"}, {"a", "a"},
                            {"", ""},    {"/", "/"},   {"\\", "\\"}};
  for (const TextCase& c : strip) {
    EXPECT_EQ(StripTrailingSlash(c.in), c.out) << c.in;
    std::string inPlace = c.in;
    StripTrailingSlashInPlace(inPlace);
    EXPECT_EQ(inPlace, c.out) << c.in;
  }
}

TEST(PathTextTest, NamesAndExtensions) {
  // The name is whatever follows the last separator of either kind, so a path ending in a
  // separator has an empty name.
  const TextCase names[] = {{"/a/b/c.txt", "c.txt"}, {"a\\b\\c", "c"}, {"plain", "plain"},
                            {"/a/b/", ""},           {"", ""}};
  for (const TextCase& c : names) EXPECT_EQ(GetFileName(c.in), c.out) << c.in;

  // The cut happens at the last dot only when that dot lies after the last slash, backslash or
  // drive colon. So "c:.x" loses ".x", ".hidden" becomes empty and "x.tar.gz" loses only ".gz".
  const TextCase removed[] = {
      {"/a/b/c.txt", "/a/b/c"},   {"/a/b.d/c", "/a/b.d/c"},  // dot in a folder name
      {"a.b\\c", "a.b\\c"},       {"c:file", "c:file"},      {"c:.x", "c:"},
      {"x.tar.gz", "x.tar"},      {".hidden", ""},           {"noext", "noext"},
      {"trailing.", "trailing"},
  };
  for (const TextCase& c : removed) EXPECT_EQ(RemoveExtension(c.in), c.out) << c.in;
  // The new extension is appended after a dot even when the old name had none. An empty extension
  // removes the old one together with its dot.
  EXPECT_EQ(ChangeExtension("/a/b.log", "dmp"), "/a/b.dmp");
  EXPECT_EQ(ChangeExtension("/a.d/b", "dmp"), "/a.d/b.dmp");
  EXPECT_EQ(ChangeExtension("/a/b.log", ""), "/a/b");
}

// The last element counts as a file only if it holds a dot. In that case the text up to and
// including the last separator is returned; otherwise the path comes back unchanged. So "file.txt"
// gives "" while "folder" gives "folder".
TEST(PathTextTest, DirectoryPartLooksForADotOnlyInTheLastElement) {
  const TextCase cases[] = {
      {"/srv/planets", "/srv/planets"},                  // folder: unchanged
      {"/srv/first.last/planets", "/srv/first.last/planets"},
      {"/home/j.doe/Games/content", "/home/j.doe/Games/content"},
      {"/srv/planets/data.pak", "/srv/planets/"},
      {"/srv/first.last/data.pak", "/srv/first.last/"},
      {"c:\\games\\x.exe", "c:\\games\\"},
      {"/srv/planets.v2/", "/srv/planets.v2/"},          // ends in a separator: a folder
      {"file.txt", ""},
      {"folder", "folder"},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(GetDirectoryPart(c.in), c.out) << c.in;
}

TEST(PathTextTest, AbsoluteRootsAndSubPaths) {
  struct AbsCase {
    const char* path;
    bool absolute;
    const char* root;
  };
  // A drive-letter path is absolute yet has an empty root. A double-slash path with either
  // separator yields its host root in slash form, such as "//host/".
  const AbsCase cases[] = {
      {"/home/x", true, "/"},      {"/", true, "/"},           {"//host/share/x", true, "//host/"},
      {"\\\\host\\x", true, "//host/"}, {"c:\\x", true, ""},   {"c:", true, ""},
      {"relative/x", false, ""},   {"x", false, ""},           {"", false, ""},
  };
  for (const AbsCase& c : cases) {
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_EQ(GetPathRoot(c.path), c.root) << c.path;
  }
  EXPECT_EQ(MakeAbsolutePath("/srv/x"), "/srv/x");
  // The expected directory comes from a Python child process, which inherits this process's
  // current directory, so the comparison does not depend on the code under test.
  const std::string cwd = T::RunPython("import os\nprint(os.getcwd(), end='')\n");
  EXPECT_EQ(MakeAbsolutePath("rel/x.txt"), cwd + "/rel/x.txt");
  EXPECT_EQ(GetWorkingDirectory(false, false), cwd);
  // With both flags set the result is normalised and ends in a slash; with both clear it is the
  // raw directory.
  EXPECT_EQ(GetWorkingDirectory(true, true), NormalizePath(cwd) + "/");

  // A slash is appended after normalising, but a text that normalises to empty stays empty instead
  // of turning into "/".
  EXPECT_EQ(GetNormalizedDirectory("C:\\Games"), "c:/games/");
  EXPECT_EQ(GetNormalizedDirectory("/srv/x/"), "/srv/x/");
  EXPECT_EQ(GetNormalizedDirectory("  "), "");  // never the root

  struct SubCase {
    const char* parent;
    const char* path;
    bool below;
  };
  // Paths are compared by whole elements after unifying separators and collapsing repeats. So
  // "/xy" is not below "/x", a path is below itself, a relative path is never below an absolute
  // parent, and case is compared exactly.
  const SubCase subs[] = {
      {"/x", "/x/y", true},        {"/x/", "/x/y", true},     {"/x", "/x", true},
      {"/x/", "/x", true},         {"/x", "/xy", false},      {"/x/y", "/x", false},
      {"/x", "x/y", false},        {"/x//y", "/x/y/z/", true}, {"/", "/anything", true},
      {"/X", "/x/y", false},  // case matters; callers normalise
      {"c:\\games", "c:/games/sub", true},
  };
  for (const SubCase& c : subs) {
    EXPECT_EQ(IsSubPath(c.parent, c.path), c.below) << c.parent << " " << c.path;
  }
}

// Each test gets its own temporary folder. Root() gives it as a string, to which the tests append
// lower-cased paths.
class FileFunctionsTest : public ::testing::Test {
 protected:
  std::string Root() const { return dir_.Str(); }
  T::TempDir dir_;
};

// Names are created in mixed case on disk but queried through lower-cased paths, so these checks
// pass only if lookups match names regardless of case.
TEST_F(FileFunctionsTest, ExistsAndSizeThroughLowerCasedPaths) {
  fs::create_directories(dir_.Path() / "Games" / "Paks");
  T::WriteFileBytes(dir_.Path() / "Games" / "Paks" / "Data.PAK", std::string(4321, 'd'));
  // An empty path is reported as existing.
  EXPECT_TRUE(FileExists(""));
  EXPECT_TRUE(FileExists(NormalizePath(Root() + "/GAMES/Paks/data.pak")));
  EXPECT_FALSE(FileExists(Root() + "/games/paks/other.pak"));
  EXPECT_TRUE(IsDirectory(Root() + "/games/paks/"));
  EXPECT_FALSE(IsDirectory(Root() + "/games/paks/data.pak"));

  EXPECT_EQ(QueryFileSize(Root() + "/games/paks/data.pak"), 4321u);
  // A folder reports size 0 instead of failing.
  EXPECT_EQ(QueryFileSize(Root() + "/games/paks/"), 0u);
  uint64_t size = 7;
  // On failure the try form leaves its output untouched, which the preset 7 detects. The throwing
  // form raises a Kel::Exception whose message is empty.
  EXPECT_FALSE(TryQueryFileSize(Root() + "/games/missing", size));
  EXPECT_EQ(size, 7u);
  try {
    QueryFileSize(Root() + "/games/missing");
    ADD_FAILURE() << "no exception";
  } catch (const Kel::Exception& e) {
    EXPECT_EQ(e.GetMessage(), "");
  }
}

TEST_F(FileFunctionsTest, CreationTimeMatchesStat) {
  T::WriteFileBytes(dir_.Path() / "Born.txt", "b");
  FileTimeValue born(0);
  const bool known = GetFileCreationTime(Root() + "/born.TXT", born);
  // `stat -c %W` gives the birth time in seconds, 0 when it is not recorded.
  T::ChildResult stat = T::RunProgram({"stat", "-c", "%W", Root() + "/Born.txt"});
  // strtoull gives 0 both for an unrecorded birth time and for unparsable output, and in either
  // case the creation time must be reported as unknown.
  const unsigned long long seconds = std::strtoull(stat.out.c_str(), nullptr, 10);
  EXPECT_EQ(known, seconds != 0);
  if (known) {
    // Ticks run at 10000000 per second. Dividing by that and subtracting the fixed offset of
    // seconds must give the epoch seconds that stat printed.
    EXPECT_EQ(born.GetTicks() / 10000000 - 11644473600ull, seconds);
    // Python formats the same seconds in UTC, so ToString must print UTC in "%Y-%m-%d %H:%M:%S"
    // form.
    const std::string text = T::RunPython(
        "import datetime, sys\n"
        "print(datetime.datetime.fromtimestamp(int(sys.argv[1]), datetime.timezone.utc)"
        ".strftime('%Y-%m-%d %H:%M:%S'), end='')\n",
        {std::to_string(seconds)});
    EXPECT_EQ(born.ToString(), text);
  }
  FileTimeValue untouched(0);
  // A failed lookup leaves the value unset.
  EXPECT_FALSE(GetFileCreationTime(Root() + "/missing", untouched));
  EXPECT_FALSE(untouched.IsSet());
}

// A missing file, and a file inside a missing folder, both count as removed; only other failures
// throw.
TEST_F(FileFunctionsTest, RemoveFileVariants) {
  T::WriteFileBytes(dir_.Path() / "Victim.txt", "v");
  fs::create_directory(dir_.Path() / "Folder");
  EXPECT_NO_THROW(RemoveFile(Root() + "/missing.txt"));
  EXPECT_NO_THROW(RemoveFile(Root() + "/missing/inside.txt"));
  EXPECT_NO_THROW(RemoveFile(Root() + "/victim.txt"));
  EXPECT_FALSE(fs::exists(dir_.Path() / "Victim.txt"));

  // Any other failure throws: a folder is not a file to delete.
  try {
    RemoveFile(Root() + "/folder");
    ADD_FAILURE() << "no exception";
  } catch (const Kel::Exception& e) {
    EXPECT_EQ(e.GetMessage(), "");
  }
  // The try form returns false where RemoveFile throws, and true for a missing file.
  // RemoveFileOrThrow treats a missing file as an error and throws a FileException carrying the
  // path, the not-found code and a message that starts with the path.
  EXPECT_FALSE(TryRemoveFile(Root() + "/folder"));
  EXPECT_TRUE(TryRemoveFile(Root() + "/missing.txt"));

  try {
    RemoveFileOrThrow(Root() + "/missing.txt");
    ADD_FAILURE() << "no exception";
  } catch (const Kel::FileException& e) {
    EXPECT_EQ(e.GetPath(), Root() + "/missing.txt");
    EXPECT_EQ(e.GetErrorCode(), Kel::Sys::kErrorFileNotFound);
    EXPECT_EQ(e.GetMessage().rfind("FileException: " + Root() + "/missing.txt", 0), 0u);
  }
}

// With false, only a file or an empty folder is deleted and a non-empty folder is quietly kept.
// With true the whole tree goes. A missing path is no error either way.
TEST_F(FileFunctionsTest, RemovePathAndCreateDirectoryForPath) {
  const fs::path tree = dir_.Path() / "Tree";
  fs::create_directories(tree / "Sub" / "Empty");
  T::WriteFileBytes(tree / "Sub" / "f.txt", "f");
  RemovePath(Root() + "/tree/missing", true);  // nothing to do
  RemovePath(Root() + "/tree/sub", false);     // not empty: stays
  EXPECT_TRUE(fs::exists(tree / "Sub" / "f.txt"));
  RemovePath(Root() + "/tree/sub/empty", false);
  EXPECT_FALSE(fs::exists(tree / "Sub" / "Empty"));
  RemovePath(Root() + "/tree/sub/F.TXT", false);
  EXPECT_FALSE(fs::exists(tree / "Sub" / "f.txt"));
  T::WriteFileBytes(tree / "Sub" / "g.txt", "g");
  // The returned callable behaves like RemovePath. The upper-case name still finds the folder on
  // disk.
  GetRemovePathAction()(Root() + "/TREE", true);
  EXPECT_FALSE(fs::exists(tree));

  // A folder with a dot in a parent name is made whole.
  EXPECT_TRUE(CreateDirectoryForPath(Root() + "/first.last/planets"));
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "first.last" / "planets"));
  // A file path makes its folder only.
  EXPECT_TRUE(CreateDirectoryForPath(Root() + "/a/b/c.txt"));
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "a" / "b"));
  EXPECT_FALSE(fs::exists(dir_.Path() / "a" / "b" / "c.txt"));
  // A folder named with a dot is made when given with its separator.
  EXPECT_TRUE(CreateDirectoryForPath(WithTrailingSlash(Root() + "/planets.v2")));
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "planets.v2"));
  EXPECT_TRUE(CreateDirectoryForPath(Root() + "/A/B"));  // exists, other case
  T::WriteFileBytes(dir_.Path() / "plain", "p");
  // A regular file where a folder is wanted makes creation fail.
  EXPECT_FALSE(CreateDirectoryForPath(Root() + "/plain/"));
  // A bare file name has an empty folder part, which counts as success with nothing to make.
  EXPECT_TRUE(CreateDirectoryForPath("name.txt"));  // the current folder
}

// The embedded CR LF and NUL check that writing uses the full string length.
TEST_F(FileFunctionsTest, ReadAndWriteWholeFiles) {
  const std::string path = Root() + "/Site.txt";
  const std::string text = std::string("line one\r\nline two") + '\0' + "after the nul";
  EXPECT_TRUE(WriteStringToFile(path, text));
  EXPECT_EQ(T::ReadFileBytes(path), text);  // every byte is written
  // The whole-file read stops at the first NUL, so only the text before it comes back; the
  // lower-cased path still finds "Site.txt".
  EXPECT_EQ(ReadFileToString(NormalizePath(path)), "line one\r\nline two");
  // A shorter write replaces the file instead of overwriting only its start.
  EXPECT_TRUE(WriteStringToFile(path, "short"));
  EXPECT_EQ(ReadFileToString(path), "short");
  // A missing file reads as empty. Writing into a missing folder fails and does not create that
  // folder.
  EXPECT_EQ(ReadFileToString(Root() + "/missing.txt"), "");
  EXPECT_FALSE(WriteStringToFile(Root() + "/missing/x.txt", "x"));
  const std::string big(300000, 'b');
  EXPECT_TRUE(WriteStringToFile(path, big));
  // Python hashes the 300000-byte file and the expected bytes with SHA-1 so the two can be
  // compared, then the file is read back whole.
  EXPECT_EQ(T::RunPython("import hashlib, sys\nprint(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest())\n",
                         {path}),
            T::RunPython("import hashlib\nprint(hashlib.sha1(b'b' * 300000).hexdigest())\n"));
  EXPECT_EQ(ReadFileToString(path), big);
}

// A file read whole that is not a regular file, or is past its limit, reads
// as nothing at once and is named on the error output; a missing one is not.
TEST_F(FileFunctionsTest, UnreadableFilesAreNamedAndReadAsNothing) {
  // A FIFO with no writer would block a plain read. Here the read must return at once with an
  // empty string and name the file on standard error.
  const std::string fifo = Root() + "/fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string text = "stale";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(T::ReturnsAtOnce(fifo, [&] { text = ReadFileToString(fifo); }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "");
  EXPECT_NE(err.find("cannot read \"" + fifo + "\": it is not a regular file; it counts as missing"),
            std::string::npos)
      << err;

  const std::string line = Root() + "/line.txt";
  T::WriteFileBytes(line, std::string(100, 'x'));
  testing::internal::CaptureStderr();
  // The limit is inclusive: 100 bytes pass a limit of 100 but not 99. The over-limit read clears
  // the output and prints one line with the program name, path, limit and the caller's note. The
  // missing file returns false without a message, so the capture holds that one line only.
  EXPECT_TRUE(ReadSmallFile(line, 100, text, "taken as empty"));
  EXPECT_EQ(text, std::string(100, 'x'));
  EXPECT_FALSE(ReadSmallFile(line, 99, text, "taken as empty"));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(ReadSmallFile(Root() + "/missing.txt", 99, text, "taken as empty"));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, std::string(program_invocation_short_name) + ": cannot read \"" + line +
                     "\": it is larger than 99 bytes; taken as empty\n");
}

// find adds up the byte sizes of every regular file under Top, including those in the hidden
// folder and those without an extension; empty folders add nothing.
TEST_F(FileFunctionsTest, DirectorySizeMatchesFind) {
  fs::create_directories(dir_.Path() / "Top" / "Deep" / "Deeper");
  fs::create_directories(dir_.Path() / "Top" / ".hidden");
  fs::create_directories(dir_.Path() / "Top" / "empty");
  T::WriteFileBytes(dir_.Path() / "Top" / "a.bin", std::string(1000, 'a'));
  T::WriteFileBytes(dir_.Path() / "Top" / "NoDot", std::string(17, 'n'));
  T::WriteFileBytes(dir_.Path() / "Top" / "Deep" / "B.Pak", std::string(4096, 'b'));
  T::WriteFileBytes(dir_.Path() / "Top" / "Deep" / "Deeper" / "c", std::string(1, 'c'));
  T::WriteFileBytes(dir_.Path() / "Top" / ".hidden" / "h.txt", std::string(300, 'h'));
  T::ChildResult find = T::RunProgram(
      {"sh", "-c", "find \"$1\" -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'", "sh",
       (dir_.Path() / "Top").string()});
  EXPECT_EQ(std::to_string(GetDirectorySize(Root() + "/top")) + "\n", find.out);
  // A missing folder sums to zero.
  EXPECT_EQ(GetDirectorySize(Root() + "/missing"), 0u);
}

// Capacity is checked against Python's statvfs blocks times fragment size. Free and available
// space change while the test runs, so they are only checked for order.
TEST_F(FileFunctionsTest, SpaceAndVolume) {
  uint64_t capacity = 0, free = 0, available = 0;
  GetSpaceInfo(Root(), capacity, free, available);
  const std::string witness = T::RunPython(
      "import os, sys\ns = os.statvfs(sys.argv[1])\nprint(s.f_blocks * s.f_frsize)\n", {Root()});
  EXPECT_EQ(std::to_string(capacity) + "\n", witness);
  EXPECT_LE(available, free);
  EXPECT_LE(free, capacity);
  EXPECT_THROW(GetSpaceInfo(Root() + "/missing/x", capacity, free, available), Kel::Exception);

  // stat %m prints the mount point. GetVolumePath must return it with a slash for a folder, the
  // root, a /proc path and the test binary itself.
  for (const std::string& path : {Root(), std::string("/"), std::string("/proc/self"),
                                  GetModuleFilePath()}) {
    T::ChildResult mount = T::RunProgram({"stat", "-c", "%m", path});
    std::string expected = mount.out.substr(0, mount.out.find('\n'));
    EXPECT_EQ(GetVolumePath(path), WithTrailingSlash(expected)) << path;
  }
  // A path that does not exist yet lies on its nearest existing parent's volume.
  EXPECT_EQ(GetVolumePath(Root() + "/not/yet"), GetVolumePath(Root()));
}

TEST_F(FileFunctionsTest, FoldersAndEnvironment) {
  ScopedEnv home("HOME", Root() + "/Home");
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv documents("XDG_DOCUMENTS_DIR", std::nullopt);
  ScopedEnv publicShare("XDG_PUBLICSHARE_DIR", std::nullopt);
  ScopedEnv pub("PUBLIC", std::nullopt);
  fs::create_directories(dir_.Path() / "Home");
  // With the XDG variables and PUBLIC unset, Documents under HOME is returned and created, and
  // Public under HOME is returned with a slash.
  EXPECT_EQ(GetDocumentsFolder(), Root() + "/Home/Documents/");
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "Home" / "Documents"));
  EXPECT_EQ(GetPublicFolder(), Root() + "/Home/Public/");
  {
    // A home that is no folder: nothing is made, no public folder, never the root.
    T::WriteFileBytes(dir_.Path() / "NotAFolder", "");
    // When HOME names a regular file, the documents folder is HOME itself with a slash and the
    // public folder is empty.
    ScopedEnv noHome("HOME", Root() + "/NotAFolder");
    EXPECT_EQ(GetPublicFolder(), "");
    EXPECT_EQ(GetDocumentsFolder(), Root() + "/NotAFolder/");
  }
  {
    // A set PUBLIC is used as given, with "/" appended even after a trailing backslash.
    ScopedEnv pubSet("PUBLIC", "/srv/public\\");
    EXPECT_EQ(GetPublicFolder(), "/srv/public\\/");  // ends in "/" whatever it ended in
    ScopedEnv pubPlain("PUBLIC", "/srv/public");
    EXPECT_EQ(GetPublicFolder(), "/srv/public/");
  }
  // The system folder is empty here.
  EXPECT_EQ(GetSystemFolder(), "");
  {
    // TMPDIR is returned with a trailing slash.
    ScopedEnv tmp("TMPDIR", Root());
    EXPECT_EQ(GetTempFolder(), Root() + "/");
  }
  // Python reads the exe link in /proc for this test's pid, giving an independent path for the
  // running binary.
  const std::string exe =
      T::RunPython("import os, sys\nprint(os.readlink('/proc/%s/exe' % sys.argv[1]), end='')\n",
                   {std::to_string(::getpid())});
  EXPECT_EQ(GetModuleFilePath(), exe);

  // A 5000-character value must come back whole. An empty but set variable returns "", and only an
  // absent one yields the default.
  const std::string longValue(5000, 'L');
  ScopedEnv a("KEL_TEST_LONG", longValue);
  ScopedEnv b("KEL_TEST_EMPTY", "");
  ScopedEnv c("KEL_TEST_ABSENT", std::nullopt);
  EXPECT_EQ(GetEnvironmentString("KEL_TEST_LONG", "d"), longValue);
  EXPECT_EQ(GetEnvironmentString("KEL_TEST_EMPTY", "d"), "");
  EXPECT_EQ(GetEnvironmentString("KEL_TEST_ABSENT", "d"), "d");
}

// As root every folder is writable, so the access cases run as another user.
TEST_F(FileFunctionsTest, ContentFolderCheckAsAnotherUser) {
  // The open folders let the other user pass through and write. Locked is 0555 (read and search
  // only), so nothing can be made inside it.
  fs::permissions(dir_.Path(), fs::perms::all);
  fs::create_directories(dir_.Path() / "Open" / "j.doe");
  fs::permissions(dir_.Path() / "Open", fs::perms::all);
  fs::permissions(dir_.Path() / "Open" / "j.doe", fs::perms::all);
  fs::create_directories(dir_.Path() / "Locked");
  fs::permissions(dir_.Path() / "Locked", fs::perms(0555));
  const char* helper = std::getenv("KEL_TEST_HELPER");
  ASSERT_NE(helper, nullptr);
  // The helper named by KEL_TEST_HELPER runs under setpriv with uid and gid 65534 and no
  // supplementary groups. Its standard output, "1" or "0", is the result.
  auto asNobody = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups", helper};
    argv.insert(argv.end(), args.begin(), args.end());
    return T::RunProgram(argv).out;
  };
  // A new folder below a dotted user folder is made and writable.
  EXPECT_EQ(asNobody({"prepare_folder", Root() + "/open/j.doe/planets"}), "1\n");
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "Open" / "j.doe" / "planets"));
  EXPECT_EQ(asNobody({"prepare_folder", Root() + "/locked/planets"}), "0\n");
  // Doubled separators and upper-cased names must still resolve, and a missing folder gives 0.
  EXPECT_EQ(asNobody({"has_access", "120116", Root() + "//locked"}), "0\n");
  EXPECT_EQ(asNobody({"has_access", "120089", Root() + "//locked//"}), "1\n");
  EXPECT_EQ(asNobody({"has_access", "120116", Root() + "/missing"}), "0\n");
  EXPECT_EQ(asNobody({"has_access", "120116", Root() + "/OPEN/J.DOE/"}), "1\n");
}

}  // namespace
