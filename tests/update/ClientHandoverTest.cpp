// The hand-over of an extracted update to the updater program, run for real on
// a temporary installation with the built updater in bin32: the installed tree
// is read back by Python (os.walk + hashlib); the updater's failures, declined
// and unavailable elevation give their result codes; the command lines and the
// restart arguments are checked as text.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/KelRegistryHandler.h"
#include "config/RegistrySetting.h"
#include "config/ServerEnvironment.h"
#include "platform/Process.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TmpfsMount.h"
#include "tests/update/ClientUpdateFixture.h"
#include "update/ClientHandover.h"
#include "update/UpdateException.h"

namespace Kel::UpdateManager {
namespace {

using namespace Kel::Test::ClientUpdateTesting;


uint32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const UpdateException& e) {
    return e.GetCode();
  } catch (const std::exception&) {
    return kResultInternal;
  }
  return 100;
}

class ClientHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetExtractionPauseForTesting(false);
    SetDirectAccessForTesting(1);
    base_ = dir_.Path() / "install";
    // The test build, which takes QU_UPDATER_FORCE_EXIT.
    WriteFile(base_ / "bin32" / "QuorvaneUpdater.exe",
              Kel::Test::ReadFileBytes(fs::path(Kel::Test::BinaryDir()) / "tools" / "testing" / "QuorvaneUpdater.exe"));
    fs::permissions(base_ / "bin32" / "QuorvaneUpdater.exe", fs::perms::owner_all);
    WriteFile(base_ / "Trailgate.exe", "old launcher");
    WriteFile(base_ / "data" / "kept.bin", "kept");
    WriteFile(base_ / "program_data" / "file_descs" / "listed.xbc", "old listed");
    WriteFile(base_ / "program_data" / "file_descs" / "Stale.xbc", "stale");
    WriteFile(base_ / "program_data" / "file_descs" / "notes.txt", "not a descriptor");

    // The new release: a changed launcher, a new file in a new folder, and the
    // listed descriptor; published as zips into the download folder.
    const fs::path release = dir_.Path() / "release";
    WriteFile(release / "Trailgate.exe", "new launcher");
    WriteFile(release / "maps" / "deep" / "world.dat", Kel::Test::RandomBytes(70000, 5));
    WriteFile(release / "program_data" / "file_descs" / "listed.xbc", "new listed");
    WriteFile(release / "empty.cfg", "");
    root_ = dir_.Path() / "tmp" / "x-QU_Update";
    PublishRelease(release, root_ / "download");
    fs::create_directories(root_ / "update");

    run_.folders.root = root_.string() + "/";
    run_.folders.download = (root_ / "download").string();
    run_.folders.update = (root_ / "update").string();
    run_.folders.base = base_.string();
    run_.changes = ParseFileList(Kel::Test::ReadFileBytes(root_ / "download" / "client_files.xml"));
    run_.descriptors = FilterEntries(run_.changes, std::regex(kDescriptorPattern));
    run_.codeCandidate = kResultDoneRestart;
    run_.progress = std::make_shared<DownloadProgress>();
    expected_ = dir_.Path() / "expected";
    fs::copy(base_, expected_, fs::copy_options::recursive);
    fs::remove(expected_ / "program_data" / "file_descs" / "Stale.xbc");
    fs::copy(release, expected_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  void TearDown() override {
    SetElevatedRunnerForTesting(nullptr);
    SetDirectAccessForTesting(-1);
    SetExtractionPauseForTesting(true);
    SetErrorDialogHandler(nullptr);
  }

  const FileEntry& EntryOf(const std::string& listed) const {
    for (const FileEntry& entry : run_.changes.entries) {
      if (entry.GetPath() == listed) return entry;
    }
    throw std::runtime_error("not listed: " + listed);
  }
  // The line Tree() gives for the released file at `listed`.
  std::string ExpectedOf(const std::string& listed) const {
    const std::string tree = Tree(dir_.Path() / "release");
    const size_t at = tree.find(listed + " ");
    return at == std::string::npos ? "" : tree.substr(at, tree.find('\n', at) + 1 - at);
  }

  TempDir dir_;
  fs::path base_, root_, expected_;
  UpdateRun run_;
};

TEST_F(ClientHandoverTest, InstalledTreeEqualsTheReleaseAndStaleDescriptorsGo) {
  const std::string before = Tree(base_);
  EXPECT_EQ(InstallClientUpdate(run_), kResultDoneRestart);
  EXPECT_EQ(Tree(base_), Tree(expected_));
  EXPECT_NE(Tree(base_), before);
}

TEST_F(ClientHandoverTest, WritableInstallationIsUpdatedWithoutElevation) {
  SetDirectAccessForTesting(-1);
  bool elevated = false;
  SetElevatedRunnerForTesting([&](const UpdaterCommand&) {
    elevated = true;
    return ElevatedResult{};
  });
  EXPECT_EQ(InstallClientUpdate(run_), kResultDoneRestart);
  EXPECT_FALSE(elevated);
  EXPECT_EQ(Tree(base_), Tree(expected_));
}

TEST_F(ClientHandoverTest, EveryExtractedFileCarriesTheOneStampTakenAtTheStart) {
  const int64_t before = static_cast<int64_t>(time(nullptr));
  ExtractUpdate(run_);
  const int64_t after = static_cast<int64_t>(time(nullptr));
  const std::string stamps = Kel::Test::RunPython(R"(
import os, sys
s = {os.stat(os.path.join(d, f)).st_mtime_ns for d, _, fs in os.walk(sys.argv[1]) for f in fs}
print(len(s), min(s) // 1000000000)
)",
                                                  {(root_ / "update").string()});
  int count = 0;
  long long seconds = 0;
  ASSERT_EQ(std::sscanf(stamps.c_str(), "%d %lld", &count, &seconds), 2) << stamps;
  EXPECT_EQ(count, 1) << stamps;
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST_F(ClientHandoverTest, ExtractedFileUnlikeTheListFailsWithFiveAndNothingIsInstalled) {
  // A zip whose contents are not what the list promises (its own CRC is fine).
  Kel::Test::RunPython(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('Trailgate.exe', b'something else')
)",
                       {(root_ / "download" / GetCachedZipPath(run_.changes.entries[0])).string()});
  const std::string before = Tree(base_);
  EXPECT_EQ(CodeOf([&] { InstallClientUpdate(run_); }), kResultExtractionFailed);
  EXPECT_EQ(Tree(base_), before);
}

TEST_F(ClientHandoverTest, ZipWithoutTheEntryOrUnreadableFailsWithSeven) {
  Kel::Test::WriteFileBytes(root_ / "download" / GetCachedZipPath(run_.changes.entries[0]), "not a zip at all");
  EXPECT_EQ(CodeOf([&] { InstallClientUpdate(run_); }), kResultInternal);
}

TEST_F(ClientHandoverTest, ExtractionFailuresGiveTheirCodes) {
  struct Case {
    const char* label;
    const char* listed;   // the entry whose zip is replaced
    const char* zipBody;  // Python writing the zip into the open ZipFile z; "" keeps it
    const char* patch;    // "crc": the member's CRC off by one bit; "text": not a zip
    uint32_t code;        // 100: extracted
    bool writesNothing;   // not even a partial file of the entry
  } cases[] = {
      {"as listed", "Trailgate.exe", "", "", 100, false},
      {"empty file listed, empty member", "empty.cfg", "z.writestr('empty.cfg', b'')", "", 100, false},
      {"member larger than listed", "Trailgate.exe",
       "z.writestr('Trailgate.exe', b'\\0' * (4 << 20), zipfile.ZIP_DEFLATED)", "", kResultExtractionFailed, true},
      {"empty file listed, one byte", "empty.cfg", "z.writestr('empty.cfg', b'x')", "", kResultExtractionFailed, true},
      {"a second member beyond the listed size", "Trailgate.exe",
       "z.writestr('Trailgate.exe', b'new launcher'); z.writestr('more.bin', b'x' * 100)", "",
       kResultExtractionFailed, true},
      {"member smaller than listed", "Trailgate.exe", "z.writestr('Trailgate.exe', b'new')", "",
       kResultExtractionFailed, false},
      {"member named otherwise", "Trailgate.exe", "z.writestr('Other.exe', b'new launcher')", "", kResultInternal,
       false},
      {"damaged member", "Trailgate.exe", "z.writestr('Trailgate.exe', b'new launcher')", "crc", kResultInternal,
       true},
      {"not a zip", "Trailgate.exe", "", "text", kResultInternal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root_ / "update");
    fs::create_directories(root_ / "update");
    const fs::path zip = root_ / "download" / GetCachedZipPath(EntryOf(c.listed));
    const std::string published = Kel::Test::ReadFileBytes(zip);
    if (*c.zipBody != '\0' || *c.patch != '\0') {
      Kel::Test::RunPython(R"(
import struct, sys, zipfile
path, body, patch = sys.argv[1:4]
if body:
    with zipfile.ZipFile(path, 'w') as z:
        exec(body)
data = bytearray(open(path, 'rb').read())
if patch == 'crc':
    cd = data.rfind(b'PK\x01\x02')
    for at in (14, cd + 16):
        struct.pack_into('<I', data, at, struct.unpack_from('<I', data, at)[0] ^ 1)
if patch == 'text':
    data = b'not a zip at all'
open(path, 'wb').write(data)
)",
                           {zip.string(), c.zipBody, c.patch});
    }
    // Only the replaced entry is extracted.
    UpdateRun run = run_;
    run.changes.entries = {EntryOf(c.listed)};
    EXPECT_EQ(CodeOf([&] { ExtractUpdate(run); }), c.code == 100 ? 100u : c.code);
    if (c.writesNothing) {
      EXPECT_EQ(Tree(root_ / "update"), "\n") << "written although refused";
    }
    if (c.code == 100) {
      EXPECT_EQ(Tree(root_ / "update"), ExpectedOf(c.listed));
    }
    Kel::Test::WriteFileBytes(zip, published);
  }
}

// The disk of the temporary folder fills during extraction: a file-system
// failure (5), which the player's message needs, not an internal one; the
// partial file is gone and the folder holds only the whole files before it.
TEST_F(ClientHandoverTest, FullDiskDuringExtractionIsAFileSystemFailure) {
  Kel::Test::TmpfsMount disk(root_ / "update", 48 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_EQ(CodeOf([&] { ExtractUpdate(run_); }), kResultExtractionFailed);
  const std::string left = Tree(root_ / "update");
  EXPECT_EQ(left.find(".part"), std::string::npos) << left;
  EXPECT_EQ(left.find("world.dat"), std::string::npos) << left;
  EXPECT_NE(left.find("Trailgate.exe"), std::string::npos) << left;
}

TEST_F(ClientHandoverTest, UpdaterFailuresGiveTheirCodes) {
  struct Case {
    const char* name;
    int direct;
    std::optional<ElevatedResult> elevated;  // nullopt: the elevated road is never taken
    int dialogAnswer;
    uint32_t code;
    int elevatedRuns;
  };
  const ElevatedResult unavailable{};
  const ElevatedResult failing{true, false, 1};
  const ElevatedResult declined{true, true, 1};
  const std::vector<Case> cases = {
      {"direct exit 1, retried elevated, fails again", 1, failing, kDialogCancel, kResultApplyFailed, 1},
      {"direct exit 1, no elevation available", 1, unavailable, kDialogCancel, kResultApplyFailed, 1},
      {"no access, elevated exit 1", 0, failing, kDialogCancel, kResultApplyFailed, 1},
      {"no access, declined, Cancel", 0, declined, kDialogCancel, kResultAborted, 1},
      {"no access, declined, Try again, declined, Cancel", 0, declined, kDialogTryAgain, kResultAborted, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kel::Test::ScopedEnv force("QU_UPDATER_FORCE_EXIT", "1");
    SetDirectAccessForTesting(c.direct);
    int runs = 0;
    SetElevatedRunnerForTesting([&](const UpdaterCommand&) {
      ++runs;
      return *c.elevated;
    });
    int asked = 0;
    SetErrorDialogHandler([&](uint32_t id, const std::string&, uint32_t) {
      EXPECT_EQ(id, kStringUpdaterNotStarted);
      return ++asked < 3 ? c.dialogAnswer : kDialogCancel;
    });
    const uint32_t code = CodeOf([&] {
      const uint32_t result = InstallClientUpdate(run_);
      throw UpdateException(result);
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(runs, c.elevatedRuns);
  }
}

TEST_F(ClientHandoverTest, ElevatedRunThatSucceedsCompletesTheUpdate) {
  // The direct run fails; the "elevated" one runs the updater directly.
  Kel::Test::ScopedEnv force("QU_UPDATER_FORCE_EXIT", "1");
  SetElevatedRunnerForTesting([](const UpdaterCommand& command) {
    Kel::Test::ScopedEnv clear("QU_UPDATER_FORCE_EXIT", std::nullopt);
    const pid_t pid = Kel::Sys::StartProcess(command.program, command.args);
    uint32_t exit = 1;
    Kel::Sys::WaitForChild(pid, Kel::Sys::kWaitForever, &exit);
    return ElevatedResult{true, false, exit};
  });
  EXPECT_EQ(InstallClientUpdate(run_), kResultDoneRestart);
  EXPECT_EQ(Tree(base_), Tree(expected_));
}

TEST_F(ClientHandoverTest, WithoutPkexecElevationIsUnavailableAndTheUpdateFailsWithSix) {
  SetDirectAccessForTesting(0);
  bool asked = false;
  SetErrorDialogHandler([&](uint32_t, const std::string&, uint32_t) {
    asked = true;
    return kDialogCancel;
  });
  const std::string before = Tree(base_);
  {
    Kel::Test::ScopedEnv path("PATH", (dir_.Path() / "empty").string());
    EXPECT_EQ(CodeOf([&] { InstallClientUpdate(run_); }), kResultApplyFailed);
  }
  EXPECT_FALSE(asked);
  EXPECT_EQ(Tree(base_), before);
}

TEST_F(ClientHandoverTest, AbortBeforeTheUpdaterGivesTwoAndRunsNothing) {
  run_.aborted = true;
  const std::string before = Tree(base_);
  EXPECT_EQ(InstallClientUpdate(run_), kResultAborted);
  EXPECT_EQ(Tree(base_), before);
}

TEST_F(ClientHandoverTest, StaleDescriptorsAreComparedExactly) {
  std::vector<FileEntry> listed = run_.descriptors;
  EXPECT_EQ(FindStaleDescriptors(base_.string(), listed),
            std::vector<std::string>{"program_data/file_descs/Stale.xbc"});
  // Listed in another letter case: still stale.
  const FileList other = ParseFileList(
      "<files version=\"1.2.3.4\" client_crc=\"0\" client_crc64=\"0\">"
      "<file path=\"program_data\\file_descs\\stale.xbc\" sha1=\"0000000000000000000000000000000000000000\" "
      "sha1_zip=\"0000000000000000000000000000000000000000\" size=\"1\" size_zip=\"1\"/></files>");
  listed.push_back(other.entries[0]);
  EXPECT_EQ(FindStaleDescriptors(base_.string(), listed).size(), 1u);
  EXPECT_TRUE(FindStaleDescriptors((dir_.Path() / "nowhere").string(), listed).empty());
}

TEST(UpdaterCommandTest, CommandLinesAsText) {
  TempFolderSet folders{"/t/r/", "/t/r/download", "/t/r/update", "/opt/game"};
  struct Case {
    int mode;
    std::vector<std::string> stale;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, {}, "--update-client \"/t/r/update\" \"/opt/game\""},
      {0,
       {"program_data/file_descs/a.xbc", "program_data/file_descs/b&\"c.xbc"},
       "--update-client \"/t/r/update\" \"/opt/game\" --purge \"program_data/file_descs/a.xbc\" "
       "\"program_data/file_descs/b&&&\"c.xbc\""},
      {1, {"program_data/file_descs/a.xbc"}, " --purge \"/opt/game\" \"program_data/file_descs/a.xbc\""},
  };
  for (const Case& c : cases) {
    const UpdaterCommand command = BuildUpdaterCommand(c.mode, folders, c.stale);
    EXPECT_EQ(command.text, c.text);
    EXPECT_EQ(command.program, "/opt/game/bin32/QuorvaneUpdater.exe");
    // The argument vector is the text split at its quoting, the paths unescaped.
    std::vector<std::string> expected = c.mode == 0 ? std::vector<std::string>{"--update-client", "/t/r/update", "/opt/game"}
                                                    : std::vector<std::string>{"--purge", "/opt/game"};
    if (c.mode == 0 && !c.stale.empty()) expected.push_back("--purge");
    expected.insert(expected.end(), c.stale.begin(), c.stale.end());
    EXPECT_EQ(command.args, expected);
  }
  EXPECT_EQ(CodeOf([&] { BuildUpdaterCommand(2, folders, {}); }), kResultApplyFailed);
}

TEST(RestartTest, RestartArgumentsAndTheStartedProgram) {
  struct Case {
    pid_t pid;
    std::vector<std::string> args;
  };
  for (const Case& c : std::vector<Case>{{1, {"--quiet", "--wait-for-parent", "1"}},
                                         {4194304, {"--quiet", "--wait-for-parent", "4194304"}}}) {
    EXPECT_EQ(BuildRestartArguments(c.pid), c.args);
  }
  // The restarted program records its arguments.
  TempDir dir;
  const fs::path script = dir.Path() / "launcher";
  const fs::path out = dir.Path() / "args";
  WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + out.string() + ".part\" && mv \"" + out.string() +
                        ".part\" \"" + out.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  SetProgramPathForTesting(script.string());
  ASSERT_TRUE(RestartSelf());
  SetProgramPathForTesting("");
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Kel::Test::ReadFileBytes(out), "--quiet\n--wait-for-parent\n" + std::to_string(getpid()) + "\n");
  SetProgramPathForTesting(dir.Path() / "missing");
  EXPECT_FALSE(RestartSelf());
  SetProgramPathForTesting("");
}

TEST(RestartTest, WaitForProcessExitAgainstRealProcesses) {
  const pid_t quick = Kel::Sys::StartProcess("/bin/sleep", {"0.2"});
  ASSERT_GT(quick, 0);
  EXPECT_TRUE(WaitForProcessExit(quick, 20000));
  uint32_t code = 9;
  EXPECT_EQ(Kel::Sys::WaitForChild(quick, Kel::Sys::kWaitForever, &code), Kel::Sys::ChildWait::Ended);
  EXPECT_EQ(code, 0u);
  // Gone (reaped): nothing to wait for.
  EXPECT_FALSE(WaitForProcessExit(quick, 100));

  const pid_t slow = Kel::Sys::StartProcess("/bin/sleep", {"30"});
  ASSERT_GT(slow, 0);
  EXPECT_FALSE(WaitForProcessExit(slow, 100));
  EXPECT_EQ(Kel::Sys::WaitForChild(slow, 100, &code), Kel::Sys::ChildWait::TimedOut);
  kill(slow, SIGKILL);
  EXPECT_EQ(Kel::Sys::WaitForChild(slow, Kel::Sys::kWaitForever, &code), Kel::Sys::ChildWait::Ended);
  EXPECT_EQ(code, 1u);  // killed: no exit code of its own
}

}  // namespace
}  // namespace Kel::UpdateManager

namespace Kel::UpdateManager {
namespace {

// The move runs the built updater, directly or in place of an elevated start,
// on a source folder in a temporary root, with the settings files there too.
// Unless a test says otherwise, this process may not move the data itself.
class ContentMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDirectAccessForTesting(0);
    source_ = dir_.Path() / "old" / "PublicData";
    target_ = dir_.Path() / "new";
    WriteFile(source_ / "planets" / "a.pak", Kel::Test::RandomBytes(50000, 9));
    WriteFile(source_ / "b.txt", "b");
    Kel::Sys::RegistryStore::SetFilesForTesting((dir_.Path() / "reg" / "user.ini").string(),
                                                (dir_.Path() / "reg" / "machine.ini").string());
    updater_ = (fs::path(Kel::Test::BinaryDir()) / "tools" / "QuorvaneUpdater.exe").string();
    SetSiteNameForTesting("");
  }
  void TearDown() override {
    SetElevatedRunnerForTesting(nullptr);
    SetDirectAccessForTesting(-1);
    SetMoveUpdaterForTesting("");
    SetErrorDialogHandler(nullptr);
    Kel::Sys::RegistryStore::SetFilesForTesting("", "");
  }

  // Runs `program` with the command's arguments, the test's settings and
  // `env` (NAME=value), as the elevated start would; its exit code. One that
  // hangs is killed and fails the test.
  uint32_t RunElevated(const std::string& program, const UpdaterCommand& command, std::vector<std::string> env = {}) {
    constexpr uint32_t kWaitMs = 120000;
    env.insert(env.begin(), "KEL_REGISTRY_DIR=" + (dir_.Path() / "reg").string());
    env.push_back(program);
    env.insert(env.end(), command.args.begin(), command.args.end());
    const pid_t pid = Kel::Sys::StartProcess("/usr/bin/env", env);
    uint32_t exit = 1;
    if (Kel::Sys::WaitForChild(pid, kWaitMs, &exit) != Kel::Sys::ChildWait::Ended) {
      ::kill(pid, SIGKILL);
      Kel::Sys::WaitForChild(pid, Kel::Sys::kWaitForever, &exit);
      ADD_FAILURE() << program << " did not end within " << kWaitMs << " ms";
    }
    return exit;
  }

  // Runs the built updater in place of an elevated start, after `declines`
  // refusals.
  void RunUpdaterWhenElevated(int declines) {
    SetElevatedRunnerForTesting([this, left = declines](const UpdaterCommand& command) mutable {
      EXPECT_EQ(command.args.at(0), "--move-content");
      if (left > 0) {
        --left;
        return ElevatedResult{true, true, 1};
      }
      return ElevatedResult{true, false, RunElevated(updater_, command)};
    });
  }

  std::string Stored() {
    std::string value;
    KelRegistryHandler(MakeRegistryKeyPath(""), 1).GetString("PublicUsersDataParentFolder", value);
    return value;
  }

  TempDir dir_;
  fs::path source_, target_;
  std::string updater_;
};

TEST_F(ContentMoveTest, MovedTreeEqualsTheSourceAndTheParentIsStored) {
  const std::string before = Tree(source_);
  int asked = 0;
  SetErrorDialogHandler([&](uint32_t id, const std::string&, uint32_t) {
    EXPECT_EQ(id, kStringUpdaterNotStarted);
    ++asked;
    return kDialogTryAgain;
  });
  RunUpdaterWhenElevated(1);  // declined once, then accepted
  EXPECT_EQ(MoveContent(source_.string() + "/", target_.string()), 0u);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Tree(target_ / "PublicData"), before);
  EXPECT_FALSE(fs::exists(source_));
  EXPECT_EQ(fs::path(Stored()).lexically_normal(), fs::path(target_).lexically_normal());
}

// Where this process may write the source, its folder, the target and the
// settings, the updater runs as this process, with no elevation asked for
// and none available.
TEST_F(ContentMoveTest, WhereThePlayerMayWriteEverythingTheUpdaterRunsDirectly) {
  SetDirectAccessForTesting(-1);
  int elevated = 0;
  SetElevatedRunnerForTesting([&](const UpdaterCommand&) {
    ++elevated;
    return ElevatedResult{};
  });
  SetMoveUpdaterForTesting(updater_);
  Kel::Test::ScopedEnv registry("KEL_REGISTRY_DIR", (dir_.Path() / "reg").string());
  const std::string before = Tree(source_);
  {
    Kel::Test::ScopedEnv path("PATH", (dir_.Path() / "empty").string());
    EXPECT_EQ(MoveContent(source_.string(), (target_ / "deeper").string()), 0u);
  }
  EXPECT_EQ(elevated, 0);
  EXPECT_EQ(Tree(target_ / "deeper" / "PublicData"), before);
  EXPECT_FALSE(fs::exists(source_));
  EXPECT_EQ(fs::path(Stored()).lexically_normal(), fs::path(target_ / "deeper").lexically_normal());
}

// The same as a player (not root) whose launcher runs without pkexec, in a
// process with the player's ids: through the Folders page's OK and the move
// worker, the moved data belongs to the player and the new place is stored;
// where the target lies in a folder only root may write, the move itself runs
// nothing, and nothing moves or is made.
TEST_F(ContentMoveTest, APlayersMoveLeavesThePlayersData) {
  constexpr uid_t kPlayer = 65534;
  const fs::path home = dir_.Path() / "player";
  const fs::path data = home / "old" / "public_users_data";
  fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(home / "reg");
  fs::create_directories(data.parent_path());
  fs::rename(source_, data);
  fs::create_directories(dir_.Path() / "rootonly");
  Kel::Sys::RegistryStore::SetFilesForTesting((home / "reg" / "user.ini").string(),
                                              (home / "reg" / "machine.ini").string());
  ASSERT_TRUE(KelRegistryHandler(MakeRegistryKeyPath(""), 1)
                  .SetString("PublicUsersDataParentFolder", data.parent_path().string()));
  const std::string before = Tree(data);
  ASSERT_EQ(Kel::Test::RunProgram({"/bin/chown", "-R", "65534:65534", home.string()}).exitCode, 0);
  // Who owns what below a folder, as "uid path" lines.
  const auto owners = [](const fs::path& folder) {
    return Kel::Test::RunPython(R"(
import os, sys
for d, dirs, files in os.walk(sys.argv[1]):
    for n in [d] + [os.path.join(d, f) for f in files]:
        print(os.lstat(n).st_uid, os.path.relpath(n, sys.argv[1]))
)",
                                {folder.string()});
  };
  const std::string ownedBefore = owners(data);
  // The player may not enter the build's folders (a clone in a private
  // folder): the programs it runs are placed in the test's own folder.
  const fs::path programs = dir_.Path() / "programs";
  fs::create_directories(programs);
  const auto place = [&](const fs::path& program) {
    const fs::path at = programs / program.filename();
    std::error_code linked;
    fs::create_hard_link(program, at, linked);
    if (linked) fs::copy_file(program, at);
    return at.string();
  };
  const std::string helper = place(Kel::Test::HelperPath());
  const std::string updater = place(updater_);
  const auto asPlayer = [&](std::vector<std::string> command) {
    Kel::Test::ChildOptions options;
    options.workDir = home.string();
    options.env["KEL_REGISTRY_DIR"] = (home / "reg").string();
    options.env["PATH"] = (dir_.Path() / "empty").string();
    options.env["HOME"] = home.string();
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), command.begin(), command.end());
    return Kel::Test::RunProgram(argv, options);
  };
  {
    const auto r = asPlayer({"/bin/sh", "-c", "test -x \"$0\" && test -x \"$1\"", helper, updater});
    if (!r.exited || r.exitCode != 0) {
      GTEST_SKIP() << "user " << kPlayer << " cannot reach " << programs << " (a folder above it is closed to others)";
    }
  }

  const fs::path refused = dir_.Path() / "rootonly" / "new";
  auto r = asPlayer({helper, "content_move", updater, data.string(), refused.string()});
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
  EXPECT_EQ(r.out, "1 " + data.parent_path().string() + "\n") << r.err;
  EXPECT_FALSE(fs::exists(refused)) << "a folder was made";
  EXPECT_EQ(owners(data), ownedBefore);

  const fs::path target = home / "new";
  r = asPlayer({helper, "content_move_through_page", updater, target.string()});
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
  EXPECT_EQ(r.out, target.string() + "\n") << r.err;
  EXPECT_EQ(Tree(target / "public_users_data"), before);
  EXPECT_FALSE(fs::exists(data));
  std::string stored;
  KelRegistryHandler(MakeRegistryKeyPath(""), 1).GetString("PublicUsersDataParentFolder", stored);
  EXPECT_EQ(stored, target.string());
  // Every file and folder moved is the player's, and so is the new folder.
  EXPECT_EQ(owners(target / "public_users_data"), ownedBefore);
  EXPECT_NE(ownedBefore.find(std::to_string(kPlayer) + " ."), std::string::npos) << ownedBefore;
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kPlayer);
}

// A copying move killed on its way leaves its hidden copy beside the target;
// once the move has failed, that copy, its record and the folder made for it
// go. A folder at the copy's name that the record does not tie to this
// source stays as it is.
TEST_F(ContentMoveTest, AFailedCopyingMoveLeavesNoHiddenCopyOfItsOwn) {
  const std::string testing = (fs::path(Kel::Test::BinaryDir()) / "tools" / "testing" / "QuorvaneUpdater.exe").string();
  SetElevatedRunnerForTesting([&](const UpdaterCommand& command) {
    return ElevatedResult{true, false, RunElevated(testing, command, {"QU_UPDATER_FORCE_COPY=1", "QU_UPDATER_KILL_AT=1"})};
  });
  const fs::path staging = target_ / ".PublicData.moving";
  const auto plant = [&](const std::string& recordOf) {
    WriteFile(staging / "planets" / "a.pak", "someone's");
    if (!recordOf.empty()) WriteFile(target_ / ".PublicData.move-from", recordOf + "\n");
  };
  struct Case {
    const char* label;
    std::function<void()> before;
    bool leftAlone;
  } cases[] = {
      {"killed during its copy", [] {}, false},
      {"no record", [&] { plant(""); }, true},
      {"another source's record", [&] { plant((dir_.Path() / "elsewhere").string()); }, true},
      {"a record of this source's parent", [&] { plant(source_.parent_path().string()); }, true},
  };
  const std::string source = Tree(source_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target_);
    c.before();
    const std::string planted = fs::exists(target_) ? Tree(target_) : "";
    EXPECT_EQ(MoveContent(source_.string(), target_.string()), 1u);
    EXPECT_EQ(Tree(source_), source);
    EXPECT_EQ(Stored(), "");
    if (c.leftAlone) {
      EXPECT_EQ(Tree(target_), planted);
      EXPECT_TRUE(fs::exists(staging));
    } else {
      EXPECT_FALSE(fs::exists(target_)) << Kel::Test::RunProgram({"/bin/ls", "-laR", target_.string()}).out;
    }
  }
}

TEST_F(ContentMoveTest, FailuresGiveOneAndLeaveTheSource) {
  const std::string before = Tree(source_);
  {
    // Declined, then Cancel.
    SetErrorDialogHandler([](uint32_t, const std::string&, uint32_t) { return kDialogCancel; });
    SetElevatedRunnerForTesting([](const UpdaterCommand&) { return ElevatedResult{true, true, 1}; });
    EXPECT_EQ(MoveContent(source_.string(), (target_ / "deeper").string()), 1u);
    EXPECT_FALSE(fs::exists(target_)) << "the target folder was left";
  }
  {
    // No access, and no elevation available.
    Kel::Test::ScopedEnv path("PATH", (dir_.Path() / "empty").string());
    SetElevatedRunnerForTesting(nullptr);
    EXPECT_EQ(MoveContent(source_.string(), target_.string()), 1u);
    EXPECT_FALSE(fs::exists(target_)) << "the target folder was left";
  }
  {
    // Run directly, the updater fails (it is not there): never retried elevated.
    SetDirectAccessForTesting(1);
    SetMoveUpdaterForTesting((dir_.Path() / "missing").string());
    int elevated = 0;
    SetElevatedRunnerForTesting([&](const UpdaterCommand&) {
      ++elevated;
      return ElevatedResult{};
    });
    EXPECT_EQ(MoveContent(source_.string(), target_.string()), 1u);
    EXPECT_EQ(elevated, 0);
    SetDirectAccessForTesting(0);
  }
  {
    // The updater refuses (the destination holds something).
    WriteFile(target_ / "PublicData" / "other.txt", "x");
    RunUpdaterWhenElevated(0);
    EXPECT_EQ(MoveContent(source_.string(), target_.string()), 1u);
  }
  EXPECT_EQ(Tree(source_), before);
  EXPECT_EQ(Stored(), "");
}

}  // namespace
}  // namespace Kel::UpdateManager

namespace Kel::Test::ClientUpdateTesting {
namespace {

// The whole road over loopback: list, compare, download, extraction and the
// built updater; the installed tree afterwards equals the release.
class HandoverRoadTest : public ClientUpdateFixture {
 protected:
  void SetUp() override {
    ClientUpdateFixture::SetUp();
    UM::InstallHandoverSteps();
    UM::SetDirectAccessForTesting(1);
    UM::SetExtractionPauseForTesting(false);
    // The test build, which takes QU_UPDATER_FORCE_EXIT.
    Install("bin32/QuorvaneUpdater.exe",
            ReadFileBytes(fs::path(BinaryDir()) / "tools" / "testing" / "QuorvaneUpdater.exe"));
    fs::permissions(client_.Path() / "bin32" / "QuorvaneUpdater.exe", fs::perms::owner_all);
  }
  void TearDown() override {
    UM::SetDirectAccessForTesting(-1);
    UM::SetExtractionPauseForTesting(true);
    UM::SetElevatedRunnerForTesting(nullptr);
    ClientUpdateFixture::TearDown();
  }
};

TEST_F(HandoverRoadTest, UpdateReplacesTheChangedFilesAndRemovesItsFolder) {
  Release("Trailgate.exe", RandomBytes(9000, 4));
  Release("data/pack.dat", RandomBytes(120000, 5));
  Release("same.bin", "same");
  Install("same.bin", "same");
  Install("data/pack.dat", "old");
  Install("local.cfg", "mine");
  Serve({"/good"});
  const fs::path expected = temp_.Path() / "expected";
  fs::copy(client_.Path(), expected, fs::copy_options::recursive);
  fs::copy(release_.Path(), expected, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  EXPECT_EQ(RunUpdate(), UM::kResultDoneRestart);
  EXPECT_EQ(UM::Tree(client_.Path()), UM::Tree(expected));
  EXPECT_EQ(UpdateFolders(), 0);
  EXPECT_TRUE(job_->IsFinished());
}

TEST_F(HandoverRoadTest, UpdaterThatCannotRunEndsWithSixAndChangesNothing) {
  Release("data/pack.dat", RandomBytes(1000, 5));
  Install("data/pack.dat", "old");
  Serve({"/good"});
  ScopedEnv force("QU_UPDATER_FORCE_EXIT", "1");
  UM::SetElevatedRunnerForTesting([](const UM::UpdaterCommand&) { return UM::ElevatedResult{}; });
  const std::string before = UM::Tree(client_.Path());
  EXPECT_EQ(RunUpdate(), UM::kResultApplyFailed);
  EXPECT_EQ(UM::Tree(client_.Path()), before);
  EXPECT_EQ(UpdateFolders(), 0);
  EXPECT_FALSE(job_->IsFinished());  // the dialog handles the failure
}

}  // namespace
}  // namespace Kel::Test::ClientUpdateTesting
