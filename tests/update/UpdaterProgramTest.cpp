// The updater program run as a child on a temporary installation: the tree it
// leaves is read by Python (os.walk + hashlib) and compared with the expected
// one; an interrupted run is finished by a second run; bad command lines end
// with their exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/KelRegistryHandler.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Kel::Test::RunPython;
using Kel::Test::TempDir;

std::string UpdaterBuilt() {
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
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "rename");
    const fs::path target = root_.Path() / (copy ? "copied" : "renamed");
    if (copy) options_.env["QU_UPDATER_FORCE_COPY"] = "1";
    const std::string before = Tree(source_);
    const auto r = Move(target / "PublicData");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Tree(target / "PublicData"), before);
    EXPECT_FALSE(fs::exists(source_));
    EXPECT_EQ(Stored(), target.string());
    // Back for the next round.
    fs::rename(target / "PublicData", source_);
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
