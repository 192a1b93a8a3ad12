// The file layer: opens, reads, writes, deletes, listings and disk facts,
// checked against Python's standard library and coreutils.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

// Reads from the current position in 256-byte pieces until a read fails or returns zero bytes. A
// failure part-way returns what was gathered without telling.
std::string ReadAll(int fd) {
  std::string out;
  char buffer[256];
  size_t done = 0;
  while (ReadFile(fd, buffer, sizeof buffer, &done) && done > 0) out.append(buffer, done);
  return out;
}

// Each case rewrites existing.txt as "old" and removes missing.txt first, so every disposition
// starts from the same files.
TEST(FileSystemTest, DispositionsFollowTheWindowsRules) {
  T::TempDir dir;
  const std::string existing = dir.Str() + "/existing.txt";
  const std::string missing = dir.Str() + "/missing.txt";
  const std::string inMissingFolder = dir.Str() + "/nofolder/file.txt";
  struct Case {
    std::string path;
    uint32_t disposition;
    bool opens;
    // Checked only for cases that must not open.
    uint32_t error;          // when it does not open
    const char* contentAfter;  // of the path, when it exists after
  };
  // Dispositions 0 and 6 lie outside the accepted set; they fail with an invalid-parameter error
  // and leave existing.txt untouched.
  const Case cases[] = {
      {existing, kCreateNew, false, kErrorFileExists, "old"},
      {missing, kCreateNew, true, 0, ""},
      {existing, kCreateAlways, true, 0, ""},
      {existing, kOpenExisting, true, 0, "old"},
      {missing, kOpenExisting, false, kErrorFileNotFound, nullptr},
      {inMissingFolder, kOpenExisting, false, kErrorPathNotFound, nullptr},
      {existing, kOpenAlways, true, 0, "old"},
      {missing, kOpenAlways, true, 0, ""},
      {existing, kTruncateExisting, true, 0, ""},
      {missing, kTruncateExisting, false, kErrorFileNotFound, nullptr},
      {existing, 0, false, kErrorInvalidParameter, "old"},
      {existing, 6, false, kErrorInvalidParameter, "old"},
  };
  for (const Case& c : cases) {
    T::WriteFileBytes(existing, "old");
    fs::remove(missing);
    // Cleared so that an error left by an earlier case cannot satisfy this case's check.
    SetLastError(0);
    int fd = OpenFile(c.path, kAccessRead | kAccessWrite, kShareRead, c.disposition, 0);
    const std::string label = c.path + " disposition " + std::to_string(c.disposition);
    EXPECT_EQ(fd >= 0, c.opens) << label;
    if (fd >= 0) {
      // Every descriptor handed out is close-on-exec, so programs the process starts do not
      // inherit it.
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << label;
      CloseFile(fd);
    } else {
      EXPECT_EQ(GetLastError(), c.error) << label;
    }
    if (c.contentAfter != nullptr) {
      EXPECT_EQ(T::ReadFileBytes(c.path), c.contentAfter) << label;
    } else {
      // A null contentAfter means the path must still not exist: failing opens of a missing file
      // must not create it.
      EXPECT_FALSE(fs::exists(c.path)) << label;
    }
  }
}

TEST(FileSystemTest, ReadWriteSeekTruncateAndAppend) {
  T::TempDir dir;
  const std::string path = dir.Str() + "/data.bin";
  int fd = OpenFile(path, kAccessRead | kAccessWrite, kShareRead, kCreateAlways, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteFile(fd, "0123456789", 10));
  uint64_t size = 0;
  ASSERT_TRUE(GetFileSizeByHandle(fd, &size));
  EXPECT_EQ(size, 10u);
  ASSERT_TRUE(SeekFile(fd, 4));
  // Reads from offset 4 to the end of "0123456789".
  EXPECT_EQ(ReadAll(fd), "456789");
  ASSERT_TRUE(SeekFile(fd, 6));
  // Truncating at position 6 leaves "012345".
  ASSERT_TRUE(TruncateFileAtPosition(fd));
  SetLastError(0);
  // A negative offset is refused with an invalid-parameter error.
  EXPECT_FALSE(SeekFile(fd, -1));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  // Reading past the end gives what is there, without an error.
  ASSERT_TRUE(SeekFile(fd, 2));
  char buffer[16];
  size_t done = 99;
  // Asks 16 bytes at offset 2 of the 6-byte file and gets 4, "2345", with success. done starts at
  // 99 so that a stale count would show.
  EXPECT_TRUE(ReadFile(fd, buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(buffer, done), "2345");
  CloseFile(fd);

  // Open-always starts at the end, so writes append; seeking still works.
  fd = OpenFile(path, kAccessWrite, kShareRead, kOpenAlways, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteFile(fd, "ab", 2));
  ASSERT_TRUE(SeekFile(fd, 0));
  ASSERT_TRUE(WriteFile(fd, "X", 1));
  CloseFile(fd);
  EXPECT_EQ(T::ReadFileBytes(path), "X12345ab");
}

TEST(FileSystemTest, ReadWholeFileThroughCaseAndWithALimit) {
  T::TempDir dir;
  std::string bytes(200000, '\0');
  // The i * 7 pattern truncated to char gives varied bytes, zero bytes among them.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  T::WriteFileBytes(dir.Path() / "Whole.BIN", bytes);
  std::string out = "stale";
  // The lower-cased path resolves to Whole.BIN. A limit equal to the size still passes, and
  // "stale" is wholly replaced.
  ASSERT_TRUE(ReadWholeFile(dir.Str() + "/whole.bin", &out, bytes.size()));
  EXPECT_EQ(out, bytes);
  // One byte under the size fails with kErrorFileTooLarge and leaves the output empty rather than
  // partly filled.
  EXPECT_FALSE(ReadWholeFile(dir.Str() + "/whole.bin", &out, bytes.size() - 1));
  EXPECT_EQ(GetLastError(), kErrorFileTooLarge);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(ReadWholeFile(dir.Str() + "/missing", &out, 10));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

// In `dir`: a FIFO "fifo" (its path is returned), and links "zero" to a
// device and "fifo-link" to the FIFO.
std::string MakeOtherThanFiles(const T::TempDir& dir) {
  const std::string fifo = dir.Str() + "/fifo";
  ::mkfifo(fifo.c_str(), 0600);
  // /dev/zero is a character device, reached here through a link.
  fs::create_symlink("/dev/zero", dir.Path() / "zero");
  fs::create_symlink(fifo, dir.Path() / "fifo-link");
  return fifo;
}

// Only regular files are read, and a FIFO is never waited on: a folder, a
// device, a FIFO without a writer and links to them all fail at once, without
// reading.
TEST(FileSystemTest, ReadWholeFileReadsOnlyRegularFiles) {
  T::TempDir dir;
  const std::string fifo = MakeOtherThanFiles(dir);
  ASSERT_TRUE(fs::is_fifo(fifo));
  for (const std::string& path : {dir.Str(), std::string("/dev/null"), dir.Str() + "/zero", fifo,
                                 dir.Str() + "/fifo-link"}) {
    SCOPED_TRACE(path);
    std::string out = "stale";
    bool read = true;
    uint32_t error = 0;
    EXPECT_TRUE(T::ReturnsAtOnce(fifo, [&] {
      read = ReadWholeFile(path, &out, 1u << 20);
      // The error is read right after the call, inside the same callback, so nothing can overwrite
      // it before the check.
      error = GetLastError();
    }));
    EXPECT_FALSE(read);
    // Links are judged by their targets: links to the device and to the FIFO fail with the same
    // error as the targets themselves.
    EXPECT_EQ(error, kErrorBadFileType);
    EXPECT_TRUE(out.empty());
  }
}

// Every open of a stored file refuses what is not a regular file at once:
// a FIFO (with no other end, for each access and disposition), a device and
// links to them; a regular file opens as before and reads and writes block
// as usual.
TEST(FileSystemTest, OpenFileOpensOnlyRegularFilesAndNeverWaits) {
  T::TempDir dir;
  const std::string fifo = MakeOtherThanFiles(dir);
  ASSERT_TRUE(fs::is_fifo(fifo));
  struct Open {
    uint32_t access;
    uint32_t share;
    uint32_t disposition;
  };
  // Covers read with every share, read/write, share-none open-always, create-always and
  // truncate-existing. The creating dispositions must not replace the FIFO or the device either.
  const Open opens[] = {{kAccessRead, kShareRead | kShareWrite | kShareDelete, kOpenExisting},
                        {kAccessRead | kAccessWrite, kShareRead, kOpenExisting},
                        {kAccessRead | kAccessWrite, 0, kOpenAlways},
                        {kAccessWrite, kShareRead, kCreateAlways},
                        {kAccessWrite, kShareRead, kTruncateExisting}};
  for (const std::string& path : {std::string("/dev/null"), dir.Str() + "/zero", fifo, dir.Str() + "/fifo-link"}) {
    for (const Open& o : opens) {
      SCOPED_TRACE(path + " access " + std::to_string(o.access) + " disposition " + std::to_string(o.disposition));
      int fd = 0;
      uint32_t error = 0;
      EXPECT_TRUE(T::ReturnsAtOnce(fifo, [&] {
        fd = OpenFile(path, o.access, o.share, o.disposition, 0);
        error = GetLastError();
      }));
      EXPECT_LT(fd, 0);
      // An open that wrongly succeeds is closed so its descriptor does not leak into later cases.
      if (fd >= 0) CloseFile(fd);
      EXPECT_EQ(error, kErrorBadFileType);
    }
  }
  // Still a FIFO after the create-always and truncate attempts on it.
  EXPECT_TRUE(fs::is_fifo(fifo));
  const int fd = OpenFile(dir.Str() + "/plain", kAccessRead | kAccessWrite, 0, kCreateAlways, 0);
  ASSERT_GE(fd, 0);
  // A regular file is opened without O_NONBLOCK, so its reads and writes block as usual.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(WriteFile(fd, "abc", 3));
  CloseFile(fd);
}

// The line told for an unreadable file names it (made absolute), the cause
// and what follows.
TEST(FileSystemTest, UnreadableFileIsToldOnTheErrorOutput) {
  // Relative paths are reported made absolute against the current folder, as the first case
  // expects.
  const std::string cwd = fs::current_path().string();
  struct Case {
    uint32_t error;
    std::string path;
    std::string expected;
  };
  // The limit of 4096 passed to the report appears in the too-large text; access-denied uses the
  // system's message text.
  const Case cases[] = {
      {kErrorBadFileType, "site.txt",
       "cannot read \"" + cwd + "/site.txt\": it is not a regular file; so it goes\n"},
      {kErrorFileTooLarge, "/x/v.txt",
       "cannot read \"/x/v.txt\": it is larger than 4096 bytes; so it goes\n"},
      {kErrorAccessDenied, "/x/a", "cannot read \"/x/a\": Access is denied; so it goes\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    ReportUnreadableFile(c.path, c.error, 4096, "so it goes");
    const std::string line = testing::internal::GetCapturedStderr();
    // Each line begins with glibc's program_invocation_short_name and ": ".
    EXPECT_EQ(line, std::string(program_invocation_short_name) + ": " + c.expected);
  }
}

TEST(FileSystemTest, ShareNoneKeepsOtherShareNoneOpensOut) {
  T::TempDir dir;
  const std::string path = dir.Str() + "/corrupt_files.lst";
  T::WriteFileBytes(path, "a\n");
  int first = OpenFile(path, kAccessRead | kAccessWrite, 0, kOpenAlways, 0);
  ASSERT_GE(first, 0);
  SetLastError(0);
  // A second share-none open fails with a sharing violation even inside the same process.
  EXPECT_LT(OpenFile(path, kAccessRead | kAccessWrite, 0, kOpenAlways, 0), 0);
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  // A child process is kept out as well.
  T::ChildResult child = T::RunProgram(
      {"python3", "-c",
       "import fcntl, sys\n"
       "f = open(sys.argv[1], 'rb')\n"
       "try:\n"
       "    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB); print('got')\n"
       "except BlockingIOError:\n"
       "    print('held')\n",
       path});
  // The child's non-blocking exclusive flock is refused, so the share-none open holds a lock that
  // flock sees from another process.
  EXPECT_EQ(child.out, "held\n");
  CloseFile(first);
  // After the close a share-none open succeeds again, so the hold ends with the descriptor.
  int again = OpenFile(path, kAccessRead, 0, kOpenExisting, 0);
  EXPECT_GE(again, 0);
  CloseFile(again);
}

TEST(FileSystemTest, ReadOnlyAttributeAndFoldersAreNotOpenedForWriting) {
  T::TempDir dir;
  const std::string path = dir.Str() + "/ro.txt";
  // A read-only attribute at creation still yields a writable descriptor for this open; only the
  // mode on disk loses its write bits.
  int fd = OpenFile(path, kAccessWrite, kShareRead, kCreateNew, kAttributeReadOnly);
  ASSERT_GE(fd, 0);
  CloseFile(fd);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  for (uint32_t access : {kAccessRead, kAccessWrite, kAccessRead | kAccessWrite}) {
    SetLastError(0);
    // A folder is refused with access denied for any access, reading alone included.
    EXPECT_LT(OpenFile(dir.Str(), access, kShareRead, kOpenExisting, 0), 0);
    EXPECT_EQ(GetLastError(), kErrorAccessDenied) << access;
  }
}

TEST(FileSystemTest, InfoMatchesPythonStat) {
  T::TempDir dir;
  T::WriteFileBytes(dir.Path() / "Sized.bin", std::string(12345, 'x'));
  fs::create_directory(dir.Path() / "Folder");
  FileInfo file, folder;
  // "sized.BIN" and "folder" find Sized.bin and Folder through case resolution.
  ASSERT_TRUE(GetFileInfo(dir.Str() + "/sized.BIN", &file));
  ASSERT_TRUE(GetFileInfo(dir.Str() + "/folder", &folder));
  EXPECT_FALSE(file.isDirectory);
  EXPECT_TRUE(folder.isDirectory);
  EXPECT_EQ(folder.size, 0u);  // Windows reports no size for folders
  const std::string witness = T::RunPython(
      "import os, sys\n"
      "st = os.stat(sys.argv[1])\n"
      "print(st.st_size, st.st_mtime_ns // 100 + 11644473600 * 10**7)\n",
      {dir.Str() + "/Sized.bin"});
  // Python's mtime in nanoseconds divided by 100, plus 11644473600 seconds in 100-ns ticks, must
  // equal lastWriteTime exactly, and the size must match too.
  EXPECT_EQ(witness, std::to_string(file.size) + " " + std::to_string(file.lastWriteTime) + "\n");
  // Birth time, when the file system records it, as `stat -c %W` reports it.
  T::ChildResult born = T::RunProgram({"stat", "-c", "%W", dir.Str() + "/Sized.bin"});
  const long long seconds = std::atoll(born.out.c_str());
  // stat prints 0 for %W when the file system has no birth time, and then creationTime must be 0
  // as well.
  if (seconds > 0) {
    EXPECT_EQ(file.creationTime / 10000000 - 11644473600ull, static_cast<uint64_t>(seconds));
  } else {
    EXPECT_EQ(file.creationTime, 0u);
  }
  SetLastError(0);
  EXPECT_FALSE(GetFileInfo(dir.Str() + "/none", &file));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // A missing file gives file-not-found; a missing parent folder gives path-not-found.
  EXPECT_FALSE(GetFileInfo(dir.Str() + "/none/deeper", &file));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST(FileSystemTest, DeleteRemoveCreateAndMove) {
  T::TempDir dir;
  const std::string root = dir.Str();
  T::WriteFileBytes(dir.Path() / "File.txt", "f");
  fs::create_directory(dir.Path() / "Dir");

  SetLastError(0);
  // Deleting a folder fails with access denied instead of removing it.
  EXPECT_FALSE(DeleteFile(root + "/dir"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(DeleteFile(root + "/gone.txt"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(DeleteFile(root + "/gone/x.txt"));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_TRUE(DeleteFile(root + "/file.txt"));
  EXPECT_FALSE(fs::exists(dir.Path() / "File.txt"));

  // Missing parents are made with the names as given, inside the existing,
  // differently-cased ones.
  EXPECT_TRUE(CreateDirectories(root + "/dir/Sub/Deeper/"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "Dir" / "Sub" / "Deeper"));
  // An existing chain, reached through other case, counts as success.
  EXPECT_TRUE(CreateDirectories(root + "/DIR/sub"));  // already there
  T::WriteFileBytes(dir.Path() / "plain", "p");
  // A regular file in the middle of the path makes creation fail.
  EXPECT_FALSE(CreateDirectories(root + "/plain/below"));
  // CreateDirectory on an existing folder, named in other case, fails with already-exists.
  EXPECT_FALSE(CreateDirectory(root + "/dir"));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);

  T::WriteFileBytes(dir.Path() / "a.txt", "a");
  T::WriteFileBytes(dir.Path() / "b.txt", "b");
  // Without replace, moving onto B.TXT, which resolves to b.txt, is refused.
  EXPECT_FALSE(MoveFile(root + "/a.txt", root + "/B.TXT", false));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  // With replace, A.txt resolves to a.txt and its "a" replaces the content of b.txt.
  EXPECT_TRUE(MoveFile(root + "/A.txt", root + "/B.TXT", true));
  EXPECT_EQ(T::ReadFileBytes(dir.Path() / "b.txt"), "a");
  EXPECT_FALSE(fs::exists(dir.Path() / "a.txt"));
}

TEST(FileSystemTest, RemoveTreeDoesNotFollowLinks) {
  T::TempDir dir;
  const fs::path outside = dir.Path() / "outside";
  fs::create_directories(outside);
  T::WriteFileBytes(outside / "keep.txt", "k");
  const fs::path tree = dir.Path() / "Tree";
  fs::create_directories(tree / "a" / "b");
  T::WriteFileBytes(tree / "a" / "b" / "c.txt", "c");
  fs::create_directories(tree / "empty");
  fs::create_directory_symlink(outside, tree / "a" / "link");
  fs::create_symlink(outside / "keep.txt", tree / "filelink");
  // "tree" resolves to Tree; the folder link and the file link inside it are removed as links, so
  // outside/keep.txt survives.
  EXPECT_TRUE(RemoveTree(dir.Str() + "/tree"));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(T::ReadFileBytes(outside / "keep.txt"), "k");
  // A missing tree returns true.
  EXPECT_TRUE(RemoveTree(dir.Str() + "/tree"));  // missing: nothing to do
  // A single file is removed as such.
  EXPECT_TRUE(RemoveTree(dir.Str() + "/outside/keep.txt"));
  EXPECT_FALSE(fs::exists(outside / "keep.txt"));
}

TEST(FileSystemTest, ListingIsSortedAsACaseInsensitiveSystemListsIt) {
  T::TempDir dir;
  for (const char* name : {"b.pak", "A.pak", "_x", "a.pak", "Zed", "10", "c"}) {
    T::WriteFileBytes(dir.Path() / name, "");
  }
  fs::create_directory(dir.Path() / "Sub");
  fs::create_directory_symlink(dir.Path() / "Sub", dir.Path() / "linkdir");
  fs::create_symlink(dir.Path() / "nowhere", dir.Path() / "dangling");
  std::vector<DirectoryEntry> entries;
  // The listing's path may end in "/".
  ASSERT_TRUE(ListDirectory(dir.Str() + "/", &entries));
  std::string names;
  for (const DirectoryEntry& e : entries) {
    // "/" marks a real folder and "@" a link to one; the dangling link does not appear in the
    // listing at all.
    names += e.name + (e.isDirectory ? (e.isRealDirectory ? "/ " : "@ ") : " ");
  }
  // Upper-cased order puts letters before "_"; equal folds fall back to bytes.
  EXPECT_EQ(names, "10 A.pak a.pak b.pak c linkdir@ Sub/ Zed _x ");
  SetLastError(0);
  // A missing folder gives file-not-found even though its parent exists.
  EXPECT_FALSE(ListDirectory(dir.Str() + "/missing", &entries));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST(FileSystemTest, WildcardsMatchLikeWindows) {
  // Python's fnmatch on lower-cased texts is the witness, except that "*.*"
  // also matches names without a dot.
  const std::vector<std::string> patterns = {"*.*", "*", "*.pak", "*.PAK", "data?.pak", "a*b*c",
                                             "*.xbc", "x", "*a", "??", "*.p*k"};
  const std::vector<std::string> names = {"data1.PAK", "Data.pak", "readme", ".hidden",
                                          "abc",       "aXbYc",    "file.xbc.bak", "x",
                                          "a",         "ab",       "archive.pak.tmp", "p.pk"};
  std::string ours;
  for (const std::string& p : patterns) {
    // One row per pattern and one digit per name; the Python script prints the same layout, so the
    // whole strings compare.
    for (const std::string& n : names) ours += MatchWildcard(p, n) ? '1' : '0';
    ours += '\n';
  }
  std::string script =
      "import fnmatch, sys\n"
      "pats = sys.argv[1].split(',')\n"
      "names = sys.argv[2].split(',')\n"
      "for p in pats:\n"
      "    print(''.join('1' if p == '*.*' or fnmatch.fnmatchcase(n.lower(), p.lower()) else '0'"
      " for n in names))\n";
  std::string patternList, nameList;
  // The lists are joined with commas, which no pattern or name contains.
  for (const std::string& p : patterns) patternList += (patternList.empty() ? "" : ",") + p;
  for (const std::string& n : names) nameList += (nameList.empty() ? "" : ",") + n;
  EXPECT_EQ(ours, T::RunPython(script, {patternList, nameList}));
}

TEST(FileSystemTest, DiskSpaceMatchesShutil) {
  T::TempDir dir;
  DiskSpace space;
  ASSERT_TRUE(GetDiskSpace(dir.Str(), &space));
  const std::string witness = T::RunPython(
      "import shutil, sys\nu = shutil.disk_usage(sys.argv[1])\nprint(u.total, u.free)\n",
      {dir.Str()});
  unsigned long long total = 0, available = 0;
  ASSERT_EQ(std::sscanf(witness.c_str(), "%llu %llu", &total, &available), 2);
  // Capacity must match exactly; the free figures only within the tolerance.
  EXPECT_EQ(space.capacity, total);
  // The disk is shared: others write meanwhile.
  const uint64_t tolerance = 512ull << 20;
  // Space available to this user never exceeds all free space, and it must lie within 512 MiB of
  // shutil's free figure.
  EXPECT_LE(space.available, space.free);
  EXPECT_LT(space.available > available ? space.available - available : available - space.available,
            tolerance);
  T::ChildResult df = T::RunProgram({"df", "-B1", "--output=avail", dir.Str()});
  // df prints a header line first, so the number is read after the first newline.
  const uint64_t dfAvailable = std::strtoull(df.out.substr(df.out.find('\n') + 1).c_str(), nullptr, 10);
  EXPECT_LT(space.available > dfAvailable ? space.available - dfAvailable : dfAvailable - space.available,
            tolerance);
  SetLastError(0);
  EXPECT_FALSE(GetDiskSpace(dir.Str() + "/missing/deeper", &space));
  // A path under a missing folder gives path-not-found.
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST(FileSystemTest, ExecutableAndCurrentFolder) {
  const std::string witness = T::RunPython(
      "import os, sys\nprint(os.readlink('/proc/%s/exe' % sys.argv[1]))\nprint(os.readlink('/proc/%s/cwd' % sys.argv[1]))\n",
      {std::to_string(::getpid())});
  // Python reads this process's /proc exe and cwd links, and both must equal what the file layer
  // reports.
  EXPECT_EQ(witness, GetExecutablePath() + "\n" + GetCurrentDirectory() + "\n");
}

// Root passes every check, so the cases run as an unprivileged user. The
// paths are asked for in lower case; the witness gets the names on disk.
TEST(FileSystemTest, AccessChecksAsAnotherUserMatchTheKernel) {
  T::TempDir dir;
  // The temporary folder is opened to everyone so that the unprivileged user can reach the items
  // inside.
  fs::permissions(dir.Path(), fs::perms::all);  // reachable by everyone
  struct Item {
    const char* name;
    int mode;
    bool folder;
  };
  // Mode 0 marks a name that is not created. PrivateDir/inner lies under a folder the other user
  // cannot search, and nofolder/x has a missing parent.
  const Item items[] = {
      {"OpenDir", 0777, true},      {"ReadOnlyDir", 0555, true}, {"PrivateDir", 0700, true},
      {"NoSearchDir", 0666, true},  {"Shared.txt", 0666, false}, {"Mine.txt", 0644, false},
      {"Secret.txt", 0600, false},  {"missing", 0, false},       {"PrivateDir/inner", 0, false},
      {"nofolder/x", 0, false},
  };
  std::vector<std::string> lowered, onDisk;
  for (const Item& item : items) {
    const fs::path p = dir.Path() / item.name;
    if (item.mode != 0) {
      if (item.folder) {
        fs::create_directory(p);
      } else {
        T::WriteFileBytes(p, "x");
      }
      fs::permissions(p, static_cast<fs::perms>(item.mode));
    }
    std::string name = item.name;
    // Our helper gets lower-cased paths and must resolve the case itself; the witness gets the
    // names on disk.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lowered.push_back(dir.Str() + "/" + name);
    onDisk.push_back(p.string());
  }

  // The helper program's path comes from the environment; without it the test cannot run.
  const char* helper = std::getenv("KEL_TEST_HELPER");
  ASSERT_NE(helper, nullptr);
  // Both runs drop to uid and gid 65534 with no supplementary groups.
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  // The witness prints "1" when access is granted and otherwise "0" with its own number: 2 for a
  // missing name in an existing folder, 3 when the folder is missing too, 5 for EACCES. Writing to
  // a folder also needs search permission.
  const char* witnessScript =
      "import errno, os, stat, sys\n"
      "want = sys.argv[1]\n"
      "for p in sys.argv[2:]:\n"
      "    try:\n"
      "        st = os.stat(p)\n"
      "    except OSError as e:\n"
      "        if e.errno == errno.ENOENT:\n"
      "            print('0', 2 if os.path.isdir(os.path.dirname(p)) else 3)\n"
      "        else:\n"
      "            print('0', 5 if e.errno == errno.EACCES else -1)\n"
      "        continue\n"
      "    folder = stat.S_ISDIR(st.st_mode)\n"
      "    m = os.R_OK if want == 'R' else os.W_OK | (os.X_OK if folder else 0)\n"
      "    print('1' if os.access(p, m, effective_ids=True) else '0 5')\n";
  struct Ask {
    const char* hex;
    const char* kernelMode;
  };
  // Each ask passes an access value in hex to the helper and the R or W mode the witness checks,
  // two asks for each mode.
  const Ask asks[] = {{"120116", "W"}, {"120089", "R"}, {"80000000", "R"}, {"40000000", "W"}};
  for (const Ask& ask : asks) {
    std::vector<std::string> ours = asNobody;
    ours.insert(ours.end(), {helper, "check_access", ask.hex});
    ours.insert(ours.end(), lowered.begin(), lowered.end());
    std::vector<std::string> witness = asNobody;
    witness.insert(witness.end(), {"/usr/bin/python3", "-c", witnessScript, ask.kernelMode});
    witness.insert(witness.end(), onDisk.begin(), onDisk.end());
    const T::ChildResult got = T::RunProgram(ours);
    const T::ChildResult expected = T::RunProgram(witness);
    // Both outputs are compared line for line, one line per path in the same order.
    EXPECT_EQ(got.out, expected.out) << "access " << ask.hex << " " << got.err << expected.err;
    // The cases must not all agree for a trivial reason.
    EXPECT_NE(expected.out.find("1\n"), std::string::npos);
    EXPECT_NE(expected.out.find("0 5\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace Kel::Sys
