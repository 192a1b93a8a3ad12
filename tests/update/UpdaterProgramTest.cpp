// The updater program run as a child on a temporary installation: the tree it
// leaves is read by Python (os.walk + hashlib) and compared with the expected
// one; an interrupted run is finished by a second run; bad command lines end
// with their exit codes. A disk that fills, two updaters at once, locks held
// by others and links planted at its temporary names leave whole files only.
// The program players get ignores the test switches; a content move killed
// on its way is started over by the next one, and a folder that is not its
// own leftover is never deleted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/KelRegistryHandler.h"
#include "platform/FolderLock.h"
#include "platform/Process.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TmpfsMount.h"

namespace {

namespace fs = std::filesystem;
using Kel::Test::RunPython;
using Kel::Test::TempDir;
namespace T = Kel::Test;

// The test build, which takes the test switches (QU_UPDATER_*), and the
// program players get, which must not.
std::string UpdaterBuilt() {
  return (fs::path(Kel::Test::BinaryDir()) / "tools" / "testing" / "QuorvaneUpdater.exe").string();
}
std::string UpdaterShipped() {
  return (fs::path(Kel::Test::BinaryDir()) / "tools" / "QuorvaneUpdater.exe").string();
}

// "relative-path sha1 mode mtime" per file below the folder, sorted; links are
// listed as "-> target".
std::string Tree(const fs::path& folder) {
  return RunPython(R"(
import hashlib, os, sys
root = sys.argv[1]
out = []
for d, dirs, files in os.walk(root):
    for f in files:
        p = os.path.join(d, f)
        if os.path.islink(p):
            out.append('%s -> %s' % (os.path.relpath(p, root), os.readlink(p)))
            continue
        st = os.stat(p)
        out.append('%s %s %o %d' % (os.path.relpath(p, root),
                                    hashlib.sha1(open(p, 'rb').read()).hexdigest(),
                                    st.st_mode & 0o7777, int(st.st_mtime)))
print('\n'.join(sorted(out)))
)",
                   {folder.string()});
}

// Every folder below `folder`, relative and sorted, empty ones included.
std::string Folders(const fs::path& folder) {
  return RunPython("import os, sys\n"
                   "print(sorted(os.path.relpath(os.path.join(d, n), sys.argv[1])"
                   " for d, dirs, _ in os.walk(sys.argv[1]) for n in dirs))\n",
                   {folder.string()});
}

void Put(const fs::path& path, const std::string& bytes, fs::perms mode, int64_t mtime) {
  fs::create_directories(path.parent_path());
  Kel::Test::WriteFileBytes(path, bytes);
  fs::permissions(path, mode);
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class UpdaterProgramTest : public ::testing::Test {
 protected:
  // An installation with the updater in bin32, an extracted update beside it,
  // and the tree the update must give, built by hand in `expected_`.
  void SetUp() override {
    base_ = root_.Path() / "install";
    update_ = root_.Path() / "tmp" / "update";
    expect_ = root_.Path() / "expected";
    const std::string updater = Kel::Test::ReadFileBytes(UpdaterBuilt());
    const auto rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read;
    const auto rwx = rw | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    const auto own = fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec;

    // Installed: a folder in other letter case, one with private bits, stale
    // descriptors, and files the update leaves alone.
    Put(base_ / "Bin32" / "Game.dll", "old game", own, 1000);
    Put(base_ / "Bin32" / "QuorvaneUpdater.exe", updater, rwx, 1000);
    Put(base_ / "Trailgate.exe", "old launcher", rwx, 1000);
    Put(base_ / "program_data" / "file_descs" / "old.xbc", "stale", rw, 1000);
    Put(base_ / "program_data" / "file_descs" / "keep.xbc", "kept", rw, 1000);
    Put(base_ / "readme.txt", "unchanged", rw, 1000);

    // The update: replacements and new files, with their extraction times.
    Put(update_ / "bin32" / "game.dll", std::string(300000, 'g'), rw, 2000);
    Put(update_ / "Trailgate.exe", "new launcher", rw, 2000);
    Put(update_ / "bin64" / "client.bin", "new client", rw, 2000);
    Put(update_ / "data" / "deep" / "new.txt", "new data", rw, 2000);
    Put(update_ / "bin32" / "QuorvaneUpdater.exe", updater, rw, 2000);

    Put(expect_ / "Bin32" / "Game.dll", std::string(300000, 'g'), own, 2000);
    Put(expect_ / "Trailgate.exe", "new launcher", rwx, 2000);
    Put(expect_ / "bin64" / "client.bin", "new client", rwx, 2000);
    Put(expect_ / "data" / "deep" / "new.txt", "new data", rw, 2000);
    Put(expect_ / "Bin32" / "QuorvaneUpdater.exe", updater, rwx, 2000);
    Put(expect_ / "program_data" / "file_descs" / "keep.xbc", "kept", rw, 1000);
    Put(expect_ / "readme.txt", "unchanged", rw, 1000);
  }

  std::vector<std::string> UpdateCommand() const {
    return {(base_ / "Bin32" / "QuorvaneUpdater.exe").string(),
            "--update-client",
            update_.string(),
            base_.string(),
            "--purge",
            "program_data/file_descs/old.xbc",
            "program_data/file_descs/gone.xbc"};
  }

  TempDir root_;
  fs::path base_, update_, expect_;
};

TEST_F(UpdaterProgramTest, UpdateWithPurgeGivesExpectedTreeAndIsRepeatable) {
  const std::string expected = Tree(expect_);
  const std::string updateBefore = Tree(update_);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto r = Kel::Test::RunProgram(UpdateCommand());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Tree(base_), expected);
  }
  EXPECT_EQ(Tree(update_), updateBefore);
}

TEST_F(UpdaterProgramTest, KilledRunIsCompletedBySecondRun) {
  Kel::Test::ChildOptions killed;
  killed.env["QU_UPDATER_KILL_AT"] = "2";
  auto r = Kel::Test::RunProgram(UpdateCommand(), killed);
  ASSERT_TRUE(r.signaled);
  EXPECT_EQ(r.signal, SIGKILL);
  // Half done: the purge happened, a temporary file is left beside a target,
  // and no target holds partial bytes.
  const std::string half = Tree(base_);
  EXPECT_EQ(half.find("old.xbc"), std::string::npos);
  EXPECT_NE(half.find(".tmp"), std::string::npos) << half;
  EXPECT_NE(half, Tree(expect_));

  r = Kel::Test::RunProgram(UpdateCommand());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Tree(base_), Tree(expect_));
}

TEST_F(UpdaterProgramTest, ExitAfterPurgeThenFullRun) {
  Kel::Test::ChildOptions stop;
  stop.env["QU_UPDATER_FORCE_EXIT_AFTER_PURGE"] = "1";
  auto r = Kel::Test::RunProgram(UpdateCommand(), stop);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(fs::exists(base_ / "program_data" / "file_descs" / "old.xbc"));
  EXPECT_EQ(Kel::Test::ReadFileBytes(base_ / "Trailgate.exe"), "old launcher");
  r = Kel::Test::RunProgram(UpdateCommand());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Tree(base_), Tree(expect_));
}

TEST_F(UpdaterProgramTest, PurgeOnlyAndLog) {
  const fs::path log = root_.Path() / "log.jsonl";
  Kel::Test::ChildOptions logged;
  logged.env["QU_UPDATER_LOG"] = log.string();
  const std::string updater = (base_ / "Bin32" / "QuorvaneUpdater.exe").string();
  auto r = Kel::Test::RunProgram(
      {updater, "--purge", base_.string(), "program_data/file_descs/old.xbc", "readme.txt"}, logged);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(base_ / "readme.txt"));
  EXPECT_FALSE(fs::exists(base_ / "program_data" / "file_descs" / "old.xbc"));
  EXPECT_TRUE(fs::exists(base_ / "program_data" / "file_descs" / "keep.xbc"));
  EXPECT_EQ(Kel::Test::ReadFileBytes(base_ / "Trailgate.exe"), "old launcher");
  EXPECT_EQ(RunPython("import json, sys\n"
                      "for line in open(sys.argv[1]):\n"
                      "    d = json.loads(line); print(d['argv'][1], d['argv'][-1], d['exit'])\n",
                      {log.string()}),
            "--purge readme.txt 0\n");
}

TEST_F(UpdaterProgramTest, BadCommandLinesChangeNothing) {
  const std::string updater = (base_ / "Bin32" / "QuorvaneUpdater.exe").string();
  const std::string u = update_.string(), b = base_.string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{}, 2},
      {{"--bogus"}, 2},
      {{"--update-client", u}, 2},
      {{"--update-client", u, b, "extra"}, 2},
      {{"--purge"}, 2},
      {{"--move-content", "k", "v", "/a"}, 2},
      {{"--update-client", "tmp/update", b}, 1},
      {{"--update-client", u, "install"}, 1},
      {{"--update-client", u, (root_.Path() / "missing").string()}, 1},
      {{"--update-client", u, b, "--purge", "../outside.txt"}, 1},
      {{"--update-client", u, b, "--purge", "/etc/passwd"}, 1},
      {{"--purge", b, "a/../../outside.txt"}, 1},
  };
  Put(root_.Path() / "outside.txt", "outside", fs::perms::owner_all, 1000);
  Kel::Test::ChildOptions inRoot;
  inRoot.workDir = root_.Str();
  const std::string before = Tree(root_.Path());
  for (const auto& c : cases) {
    std::vector<std::string> argv{updater};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] + " ... " + argv.back() : "no arguments");
    const auto r = Kel::Test::RunProgram(argv, inRoot);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  }
  EXPECT_EQ(Tree(root_.Path()), before);
  // The control: the same program does work on a good line.
  EXPECT_EQ(Kel::Test::RunProgram({updater, "--purge", b, "readme.txt"}, inRoot).exitCode, 0);
  EXPECT_FALSE(fs::exists(base_ / "readme.txt"));
}

// The test switches, each with a command whose outcome it would change: the
// test build obeys them (the control), the shipped program does its work and
// ends as that work says; the switches' names are not even in its bytes.
TEST_F(UpdaterProgramTest, ShippedUpdaterIgnoresTheTestSwitches) {
  const fs::path log = root_.Path() / "log.jsonl";
  const std::string b = base_.string();
  struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    int shippedExit;  // the work's own outcome
    int testingExit;  // what the switch makes of it; -9: killed
  } cases[] = {
      {"forced success of a bad command line", {{"QU_UPDATER_FORCE_EXIT", "0"}}, {"--bogus"}, 2, 0},
      {"forced failure of a good purge", {{"QU_UPDATER_FORCE_EXIT", "1"}}, {"--purge", b, "readme.txt"}, 0, 1},
      {"exit after the purge", {{"QU_UPDATER_FORCE_EXIT_AFTER_PURGE", "7"}}, {"--purge", b, "readme.txt"}, 0, 7},
      {"kill at the first copied file", {{"QU_UPDATER_KILL_AT", "0"}}, {}, 0, -9},
      {"log", {{"QU_UPDATER_LOG", log.string()}}, {"--purge", b, "readme.txt"}, 0, 0},
  };
  for (const Case& c : cases) {
    for (const bool shipped : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (shipped ? ", shipped" : ", test build"));
      for (const fs::path& folder : {base_, update_, expect_}) fs::remove_all(folder);
      SetUp();
      fs::remove(log);
      std::vector<std::string> argv = UpdateCommand();
      argv[0] = shipped ? UpdaterShipped() : UpdaterBuilt();
      if (!c.args.empty()) argv.assign({argv[0]});
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      Kel::Test::ChildOptions options;
      for (const auto& [name, value] : c.env) options.env[name] = value;
      const auto r = Kel::Test::RunProgram(argv, options);
      const int expected = shipped ? c.shippedExit : c.testingExit;
      if (expected == -9) {
        EXPECT_TRUE(r.signaled && r.signal == SIGKILL);
      } else {
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, expected) << r.err;
      }
      EXPECT_EQ(fs::exists(log), !shipped && c.env.count("QU_UPDATER_LOG") != 0);
      if (shipped && c.args.empty()) {
        EXPECT_EQ(Tree(base_), Tree(expect_));
      }
    }
  }
  EXPECT_EQ(RunPython("import sys\nprint(b'QU_UPDATER_' in open(sys.argv[1], 'rb').read(),"
                      " b'QU_UPDATER_' in open(sys.argv[2], 'rb').read())\n",
                      {UpdaterShipped(), UpdaterBuilt()}),
            "False True\n");
}

class MoveContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = root_.Path() / "old" / "PublicData";
    Put(source_ / "planets" / "a.pak", std::string(100000, 'a'), fs::perms::owner_all, 1500);
    Put(source_ / "b.txt", "b", fs::perms::owner_read | fs::perms::owner_write, 1500);
    Kel::Sys::RegistryStore::SetFilesForTesting((root_.Path() / "reg" / "user.ini").string(),
                                                (root_.Path() / "reg" / "machine.ini").string());
    options_.env["KEL_REGISTRY_DIR"] = (root_.Path() / "reg").string();
  }
  void TearDown() override { Kel::Sys::RegistryStore::SetFilesForTesting("", ""); }

  Kel::Test::ChildResult Move(const fs::path& dest) {
    return Kel::Test::RunProgram({UpdaterBuilt(), "--move-content", "SOFTWARE\\Tallisk\\Test",
                                  "PublicUsersDataParentFolder", source_.string(), dest.string()},
                                 options_);
  }
  std::string Stored() {
    std::string value;
    KelRegistryHandler("SOFTWARE\\Tallisk\\Test", 1).GetString("PublicUsersDataParentFolder", value);
    return value;
  }

  TempDir root_;
  fs::path source_;
  Kel::Test::ChildOptions options_;
};

TEST_F(MoveContentTest, RenameAndCopyBothMoveTheTreeAndStoreTheParent) {
  // Empty folders are part of the data too.
  fs::create_directories(source_ / "participant_content");
  fs::create_directories(source_ / "cache" / "empty" / "deeper");
  const std::string folders = Folders(source_);
  ASSERT_NE(folders.find("'cache/empty/deeper'"), std::string::npos) << folders;
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "rename");
    const fs::path target = root_.Path() / (copy ? "copied" : "renamed");
    if (copy) options_.env["QU_UPDATER_FORCE_COPY"] = "1";
    const std::string before = Tree(source_);
    const auto r = Move(target / "PublicData");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Tree(target / "PublicData"), before);
    EXPECT_EQ(Folders(target / "PublicData"), folders);
    EXPECT_FALSE(fs::exists(source_));
    EXPECT_EQ(Stored(), target.string());
    // Back for the next round.
    fs::rename(target / "PublicData", source_);
  }
}

// A copy to another file system checks every byte of a package larger than
// the updater may hold, and its memory stays small: the peak of the same
// move without the big file, and a little more.
TEST_F(MoveContentTest, CopyingABigFileKeepsTheUpdatersMemorySmall) {
  constexpr uint64_t kBig = uint64_t{1} << 30;
  const fs::path disk = root_.Path() / "disk";
  // The source on a tmpfs, where the sparse package costs no memory; the
  // copy goes to the temporary folder's file system.
  T::TmpfsMount mount(disk, 2 * kBig);
  if (!mount.Mounted()) options_.env["QU_UPDATER_FORCE_COPY"] = "1";
  fs::copy(source_, disk / "PublicData", fs::copy_options::recursive);
  fs::remove_all(source_);
  source_ = disk / "PublicData";
  // Python starts the updater and reports its peak: a child of this (much
  // larger) test program would count our memory as its own until it runs.
  const auto move = [&](const fs::path& dest) {
    const auto r = Kel::Test::RunProgram(
        {"python3", "-c",
         "import resource, subprocess, sys\n"
         "code = subprocess.run(sys.argv[1:]).returncode\n"
         "print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n",
         UpdaterBuilt(), "--move-content", "SOFTWARE\\Tallisk\\Test", "PublicUsersDataParentFolder",
         source_.string(), dest.string()},
        options_);
    const auto fields = T::Split(r.out, ' ');
    EXPECT_EQ(fields.size(), 2u) << r.out << r.err;
    EXPECT_EQ(fields.at(0), "0") << r.err;
    EXPECT_FALSE(fs::exists(source_));
    return std::stol(fields.at(1));
  };
  const fs::path small = root_.Path() / "small" / "PublicData";
  const long smallKb = move(small);
  fs::copy(small, source_, fs::copy_options::recursive);

  const fs::path big = source_ / "planets" / "big.pak";
  {
    Kel::Test::WriteFileBytes(big, "head");
    fs::resize_file(big, kBig);
    // Bytes at both ends and in the middle, so that the check has something to compare.
    std::FILE* f = std::fopen(big.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    for (const uint64_t at : {kBig / 2, kBig - 4}) {
      ASSERT_EQ(std::fseek(f, static_cast<long>(at), SEEK_SET), 0);
      ASSERT_EQ(std::fwrite("tail", 1, 4, f), 4u);
    }
    ASSERT_EQ(std::fclose(f), 0);
  }
  const auto sha1 = [](const fs::path& file) {
    const auto r = Kel::Test::RunProgram({"sha1sum", file.string()});
    return r.out.substr(0, r.out.find(' '));
  };
  const std::string digest = sha1(big);
  const fs::path dest = root_.Path() / "new" / "PublicData";
  const long bigKb = move(dest);
  EXPECT_EQ(sha1(dest / "planets" / "big.pak"), digest);
  EXPECT_EQ(fs::file_size(dest / "planets" / "big.pak"), kBig);
  std::printf("updater peak memory: %ld kB without, %ld kB with the %llu MB package\n", smallKb, bigKb,
              static_cast<unsigned long long>(kBig >> 20));
  EXPECT_GT(smallKb, 0);
  EXPECT_LT(bigKb, smallKb + static_cast<long>((kBig >> 10) / 16)) << "kB; the package has " << (kBig >> 10);
}

// A move that copies, killed on its way (during the copy; once the copy is
// whole but its place not stored), leaves its own copy; the next move from the
// same source to the same place starts over and ends with the whole tree
// there. The source is whole after every round.
TEST_F(MoveContentTest, KilledCopyIsStartedOverByTheNextMove) {
  options_.env["QU_UPDATER_FORCE_COPY"] = "1";
  for (int i = 0; i < 40; ++i) {
    Put(source_ / "more" / ("f" + std::to_string(i)), std::string(5000 + i, 'm'), fs::perms::owner_all, 1500);
  }
  const std::string before = Tree(source_);
  struct Case {
    const char* label;
    const char* name;
    const char* value;
  } cases[] = {
      {"killed during the copy", "QU_UPDATER_KILL_AT", "17"},
      {"killed with the copy whole, not stored", "QU_UPDATER_KILL_AT_STAGE", "moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path target = root_.Path() / c.name;
    Kel::Test::ChildOptions killed = options_;
    killed.env[c.name] = c.value;
    auto r = Kel::Test::RunProgram({UpdaterBuilt(), "--move-content", "SOFTWARE\\Tallisk\\Test",
                                    "PublicUsersDataParentFolder", source_.string(), (target / "PublicData").string()},
                                   killed);
    ASSERT_TRUE(r.signaled) << r.err;
    EXPECT_EQ(Tree(source_), before);
    EXPECT_EQ(Stored(), "");
    EXPECT_FALSE(fs::is_empty(target)) << "nothing was left to start over from";
    r = Move(target / "PublicData");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Tree(target / "PublicData"), before);
    EXPECT_EQ(Stored(), target.string());
    // Only the data is left at the new place.
    EXPECT_EQ(RunPython("import os, sys\nprint(sorted(os.listdir(sys.argv[1])))\n", {target.string()}),
              "['PublicData']\n");
    fs::rename(target / "PublicData", source_);
    fs::remove(root_.Path() / "reg" / "machine.ini");
  }
}

// Folders at the move's own names that it did not leave, and occupied
// destinations, are refused and kept as they are, whatever they hold.
TEST_F(MoveContentTest, WhatIsNotItsOwnLeftoverIsNeverDeleted) {
  options_.env["QU_UPDATER_FORCE_COPY"] = "1";
  const fs::path parent = root_.Path() / "new";
  const fs::path dest = parent / "PublicData";
  const auto plantCopy = [&](const fs::path& at) { fs::copy(source_, at, fs::copy_options::recursive); };
  const auto record = [&](const std::string& from) {
    Put(parent / ".PublicData.move-from", from + "\n", fs::perms::owner_all, 1000);
  };
  struct Case {
    const char* label;
    std::function<void()> plant;
  } cases[] = {
      {"a folder at the copy's name, no record", [&] { plantCopy(parent / ".PublicData.moving"); }},
      {"a folder at the copy's name, another source's record",
       [&] {
         plantCopy(parent / ".PublicData.moving");
         record((root_.Path() / "elsewhere").string());
       }},
      {"a whole copy at the destination, no record", [&] { plantCopy(dest); }},
      {"the destination with this source's record but other bytes",
       [&] {
         plantCopy(dest);
         Kel::Test::WriteFileBytes(dest / "b.txt", "changed since");
         record(source_.string());
       }},
      {"a link at the copy's name", [&] {
         fs::create_directories(root_.Path() / "linked");
         Put(root_.Path() / "linked" / "keep.txt", "keep", fs::perms::owner_all, 1000);
         fs::create_directory_symlink(root_.Path() / "linked", parent / ".PublicData.moving");
         record(source_.string());
       }},
  };
  const std::string source = Tree(source_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(parent);
    fs::remove_all(root_.Path() / "linked");
    fs::create_directories(parent);
    c.plant();
    const std::string before = Tree(root_.Path());
    const auto r = Move(dest);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    EXPECT_EQ(Tree(root_.Path()), before);
    EXPECT_EQ(Tree(source_), source);
    EXPECT_EQ(Stored(), "");
  }
}

// A move that fails removes the folders it made for its destination, and no
// other.
TEST_F(MoveContentTest, FailedMoveRemovesTheFoldersItMade) {
  const fs::path kept = root_.Path() / "kept";
  fs::create_directories(kept);
  // The new place cannot be stored: the settings folder is a file.
  Kel::Test::WriteFileBytes(root_.Path() / "notafolder", "x");
  options_.env["KEL_REGISTRY_DIR"] = (root_.Path() / "notafolder").string();
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "rename");
    if (copy) options_.env["QU_UPDATER_FORCE_COPY"] = "1";
    const std::string before = Tree(source_);
    const auto r = Move(kept / "made" / "deeper" / "PublicData");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(Tree(source_), before);
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_TRUE(fs::is_empty(kept)) << "a folder made for the move was left";
  }
}

// Run as root (elevated), the move leaves the data with its owner, and the
// folders it made for it too, whether it renames or copies.
TEST_F(MoveContentTest, MovedAsRootTheDataKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  Put(source_ / "deep" / "er" / "c.bin", "c", fs::perms::owner_all, 1500);
  const auto owners = [](const fs::path& folder) {
    return RunPython(R"(
import os, sys
out = set()
for d, dirs, files in os.walk(sys.argv[1]):
    for n in [d] + [os.path.join(d, f) for f in files]:
        st = os.lstat(n)
        out.add('%d:%d' % (st.st_uid, st.st_gid))
print(sorted(out))
)",
                     {folder.string()});
  };
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "rename");
    if (copy) options_.env["QU_UPDATER_FORCE_COPY"] = "1";
    ASSERT_EQ(Kel::Test::RunProgram({"/bin/chown", "-R", "65534:65534", source_.string()}).exitCode, 0);
    const fs::path made = root_.Path() / (copy ? "copied" : "renamed");
    const auto r = Move(made / "inner" / "PublicData");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(owners(made), "['65534:65534']\n");
    fs::rename(made / "inner" / "PublicData", source_);
  }
}

TEST_F(MoveContentTest, OccupiedDestinationIsRefusedAndNothingChanges) {
  const fs::path dest = root_.Path() / "new" / "PublicData";
  Put(dest / "mine.txt", "someone else's", fs::perms::owner_all, 1000);
  const std::string before = Tree(root_.Path());
  const auto r = Move(dest);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Tree(root_.Path()), before);
  EXPECT_EQ(Stored(), "");
}

}  // namespace

namespace {

// Releases of numbered files, installations made from them, and a judge:
// Python's hashlib says of every installed file which release it belongs to.
class UpdaterStressTest : public ::testing::Test {
 protected:
  // `count` files of `size` bytes below `folder`, every other one in "data/".
  static void MakeRelease(const fs::path& folder, int count, size_t size, uint32_t seed) {
    for (int i = 0; i < count; ++i) {
      const fs::path path = folder / (i % 2 == 0 ? "" : "data") / ("f" + std::to_string(i) + ".bin");
      fs::create_directories(path.parent_path());
      Kel::Test::WriteFileBytes(path, Kel::Test::RandomBytes(size, seed * 1000 + static_cast<uint32_t>(i)));
    }
  }

  // Installed relative path -> the label of the first release holding the same
  // bytes at that path; "mixed" when none does, "extra" when no release has
  // the path (temporary files), "missing" for a release file not installed.
  static std::map<std::string, std::string> Judge(const fs::path& base,
                                                  const std::vector<std::pair<std::string, fs::path>>& releases) {
    std::vector<std::string> args{base.string()};
    for (const auto& [label, folder] : releases) {
      args.push_back(label);
      args.push_back(folder.string());
    }
    const std::string out = RunPython(R"(
import hashlib, os, sys
def digests(root):
    out = {}
    for d, dirs, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            out[os.path.relpath(p, root)] = hashlib.sha1(open(p, 'rb').read()).hexdigest()
    return out
installed = digests(sys.argv[1])
releases = [(sys.argv[i], digests(sys.argv[i + 1])) for i in range(2, len(sys.argv), 2)]
known = set(p for _, r in releases for p in r)
for path in sorted(known | set(installed)):
    if path not in installed:
        print(path, 'missing')
    elif path not in known:
        print(path, 'extra')
    else:
        print(path, next((label for label, r in releases if r.get(path) == installed[path]), 'mixed'))
)",
                                      args);
    std::map<std::string, std::string> verdicts;
    for (const std::string& line : Kel::Test::Split(out, '\n')) {
      const size_t blank = line.rfind(' ');
      if (blank != std::string::npos) verdicts[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return verdicts;
  }

  // How many files got each verdict.
  static std::map<std::string, int> Count(const std::map<std::string, std::string>& verdicts) {
    std::map<std::string, int> counts;
    for (const auto& [path, verdict] : verdicts) ++counts[verdict];
    return counts;
  }

  TempDir root_;
};

// The installation's disk fills while the updater copies: it fails, every file
// is whole (old or new), and no temporary file keeps the space it took.
TEST_F(UpdaterStressTest, FullDiskLeavesWholeFilesAndNoTemporaryFile) {
  const fs::path old = root_.Path() / "old";
  const fs::path update = root_.Path() / "update";
  MakeRelease(old, 5, 20 << 10, 1);
  MakeRelease(update, 5, 60 << 10, 2);
  const fs::path base = root_.Path() / "install";
  Kel::Test::TmpfsMount disk(base, 256 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  fs::copy(old, base, fs::copy_options::recursive);

  const auto r = Kel::Test::RunProgram({UpdaterBuilt(), "--update-client", update.string(), base.string()});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const auto verdicts = Judge(base, {{"old", old}, {"new", update}});
  auto counts = Count(verdicts);
  EXPECT_EQ(counts["old"] + counts["new"], 5) << testing::PrintToString(verdicts);
  EXPECT_EQ(verdicts.size(), 5u) << testing::PrintToString(verdicts);  // nothing mixed, nothing extra
  EXPECT_GT(counts["new"], 0);  // the disk filled on the way, not at once
  EXPECT_GT(counts["old"], 0);
  // The space in use is the installed files' and nothing more (statvfs, as df).
  EXPECT_EQ(RunPython(R"(
import os, sys
st = os.statvfs(sys.argv[1])
used = (st.f_blocks - st.f_bfree) * st.f_frsize
files = sum((os.lstat(os.path.join(d, f)).st_blocks * 512) for d, _, fs in os.walk(sys.argv[1]) for f in fs)
print(used == files, used, files)
)",
                      {base.string()})
                .substr(0, 4),
            "True");
}

// Two updaters started together on one installation, each with its own
// release: the second waits for the first, both succeed, and the installation
// is one whole release, file for file, with no temporary file left.
TEST_F(UpdaterStressTest, TwoUpdatersAtOnceLeaveOneWholeRelease) {
  const fs::path old = root_.Path() / "old";
  const fs::path a = root_.Path() / "a" / "update";
  const fs::path b = root_.Path() / "b" / "update";
  constexpr int kFiles = 40;
  MakeRelease(old, kFiles, 64 << 10, 1);
  MakeRelease(a, kFiles, 64 << 10, 2);
  MakeRelease(b, kFiles, 64 << 10, 3);
  const fs::path base = root_.Path() / "install";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(base);
    fs::copy(old, base, fs::copy_options::recursive);
    const pid_t first = Kel::Sys::StartProcess(UpdaterBuilt(), {"--update-client", a.string(), base.string()});
    const pid_t second = Kel::Sys::StartProcess(UpdaterBuilt(), {"--update-client", b.string(), base.string()});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    uint32_t firstCode = 9, secondCode = 9;
    EXPECT_EQ(Kel::Sys::WaitForChild(first, 120000, &firstCode), Kel::Sys::ChildWait::Ended);
    EXPECT_EQ(Kel::Sys::WaitForChild(second, 120000, &secondCode), Kel::Sys::ChildWait::Ended);
    EXPECT_EQ(firstCode, 0u);
    EXPECT_EQ(secondCode, 0u);
    const auto verdicts = Judge(base, {{"a", a}, {"b", b}, {"old", old}});
    auto counts = Count(verdicts);
    EXPECT_TRUE(counts["a"] == kFiles || counts["b"] == kFiles) << testing::PrintToString(counts);
    EXPECT_EQ(verdicts.size(), static_cast<size_t>(kFiles)) << testing::PrintToString(counts);
  }
}

// The updater holds the installation for its whole run and reads its update
// folder under a shared lock: a second updater waits (and, when the wait runs
// out, ends with 3, changing nothing); a launcher removing the update folder
// keeps the updater out of it.
TEST_F(UpdaterStressTest, LocksHeldByOthersAreWaitedForOrRefused) {
  const fs::path old = root_.Path() / "old";
  const fs::path update = root_.Path() / "update";
  MakeRelease(old, 4, 1000, 1);
  MakeRelease(update, 4, 1000, 2);
  Put(old / "stale.xbc", "stale", fs::perms::owner_all, 1000);
  const fs::path base = root_.Path() / "install";
  enum Held { kBase, kUpdate };
  struct Case {
    const char* label;
    Held held;
    bool exclusive;
    bool purgeOnly;
    int releaseAfterMs;  // -1: held to the end
    int exitCode;
  } cases[] = {
      {"installation busy: update refused", kBase, true, false, -1, 3},
      {"installation busy: purge refused", kBase, true, true, -1, 3},
      {"installation freed during the wait", kBase, true, false, 300, 0},
      {"update folder being removed", kUpdate, true, false, -1, 1},
      {"update folder read by another updater", kUpdate, false, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(base);
    fs::copy(old, base, fs::copy_options::recursive);
    Kel::Sys::FolderLock lock;
    ASSERT_TRUE(lock.Lock((c.held == kBase ? base : update).string(), c.exclusive, 0));
    std::thread releaser;
    if (c.releaseAfterMs >= 0) {
      releaser = std::thread([&lock, ms = c.releaseAfterMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        lock.Release();
      });
    }
    Kel::Test::ChildOptions options;
    options.env["QU_UPDATER_LOCK_WAIT_MS"] = c.releaseAfterMs >= 0 ? "30000" : "200";
    std::vector<std::string> argv{UpdaterBuilt()};
    if (c.purgeOnly) {
      argv.insert(argv.end(), {"--purge", base.string(), "stale.xbc"});
    } else {
      argv.insert(argv.end(), {"--update-client", update.string(), base.string(), "--purge", "stale.xbc"});
    }
    const auto r = Kel::Test::RunProgram(argv, options);
    if (releaser.joinable()) releaser.join();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const auto counts = Count(Judge(base, {{"new", update}, {"old", old}}));
    if (c.exitCode == 0) {
      EXPECT_EQ(counts.at("new"), 4) << testing::PrintToString(counts);
      EXPECT_EQ(counts.at("missing"), 1);  // the stale descriptor went
    } else {
      EXPECT_EQ(counts.at("old"), 5) << testing::PrintToString(counts);
    }
  }
}

// Whatever sits at the updater's temporary name beside a target is replaced,
// never written through: a file outside the installation keeps its bytes.
TEST_F(UpdaterStressTest, NothingAtTheTemporaryNameIsWrittenThrough) {
  const fs::path old = root_.Path() / "old";
  const fs::path update = root_.Path() / "update";
  MakeRelease(old, 2, 5000, 1);
  MakeRelease(update, 2, 5000, 2);
  const fs::path base = root_.Path() / "install";
  const fs::path outside = root_.Path() / "outside" / "victim";
  const fs::path planted = base / ".f0.bin.tmp";
  struct Case {
    const char* label;
    std::function<void()> plant;
    int exitCode;
  } cases[] = {
      {"hard link to an outside file", [&] { fs::create_hard_link(outside, planted); }, 0},
      {"symbolic link to an outside file", [&] { fs::create_symlink(outside, planted); }, 0},
      {"leftover of a killed run", [&] { Kel::Test::WriteFileBytes(planted, "partial"); }, 0},
      {"folder", [&] { fs::create_directories(planted / "inner"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(base);
    fs::remove_all(outside.parent_path());
    fs::copy(old, base, fs::copy_options::recursive);
    fs::create_directories(outside.parent_path());
    Kel::Test::WriteFileBytes(outside, "victim");
    c.plant();
    const auto r = Kel::Test::RunProgram({UpdaterBuilt(), "--update-client", update.string(), base.string()});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(Kel::Test::ReadFileBytes(outside) == "victim");
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    const auto verdicts = Judge(base, {{"new", update}, {"old", old}});
    EXPECT_EQ(verdicts.at("f0.bin"), c.exitCode == 0 ? "new" : "old");
    if (c.exitCode == 0) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
      EXPECT_FALSE(fs::is_symlink(base / "f0.bin"));
    }
  }
}

}  // namespace
