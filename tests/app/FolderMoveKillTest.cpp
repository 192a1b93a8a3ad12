// The folder page's OK moves the planet data for real: the move worker, the
// update manager's pool and the built updater, which is killed (SIGKILL) at
// seeded random moments in several rounds, started the elevated way or, as
// on a player's direct road, by the launcher itself. After every round the
// planet data is whole at the place the program records, and Python's
// zipfile reads every package with the entries' SHA-1 as written; the other
// place holds nothing half-written under a final name, and no hidden copy. A
// round after one that moved nothing goes to the same place again, and
// whatever the killed move left there is no obstacle. Without kills, the same
// road as a player without pkexec runs the updater directly; a move that
// fails leaves no folder made for it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "app/FolderOptionsDlg.h"
#include "config/AppFolders.h"
#include "config/RegistrySettings.h"
#include "core/Event.h"
#include "core/FilesAndPaths.h"
#include "platform/Process.h"
#include "tests/app/FakePageViews.h"
#include "tests/support/FakeUiHost.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TmpfsMount.h"
#include "tests/update/RecordingWindowLink.h"
#include "tests/update/ScopedContentFolders.h"
#include "tests/update/tsan/FakeWorker.h"
#include "update/BackgroundStatus.h"
#include "update/ClientHandover.h"
#include "update/MainWindowLink.h"
#include "update/UpdateManager.h"
#include "update/WorkerController.h"

namespace Kel {
namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;
namespace UM = Kel::UpdateManager;

// Packages of deflated and stored entries, a few other files, and the SHA-1
// of every file and every package entry in a JSON manifest.
constexpr const char* kMakeData = R"(
import hashlib, json, os, random, sys, zipfile
data, manifest, seed, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(seed)
content = os.path.join(data, 'dynamic_content')
os.makedirs(content, exist_ok=True)
paks = {}
for p in range(count):
    name = 'territories_t%d_%02d.pak' % (p % 7, p // 7 + 1)
    entries = {}
    with zipfile.ZipFile(os.path.join(content, name), 'w') as z:
        for e in range(rnd.randint(2, 9)):
            size = rnd.randint(50, 90000)
            if rnd.random() < 0.5:
                plain = rnd.randbytes(size)
            else:
                plain = b''.join(rnd.choice([b'mesh ', b'vertex ', b'terrain ', b'\n']) for _ in range(size // 5))
            entry = 'territories/t%d/generated/planets/p%d/f%03d.bin' % (p % 7, p, e)
            z.writestr(entry, plain, zipfile.ZIP_DEFLATED if e % 2 else zipfile.ZIP_STORED)
            entries[entry] = hashlib.sha1(plain).hexdigest()
    paks[name] = entries
os.makedirs(os.path.join(data, 'cache', 'deep'), exist_ok=True)
open(os.path.join(data, 'cache', 'deep', 'x.bin'), 'wb').write(rnd.randbytes(5000))
open(os.path.join(data, 'corrupt_files.lst'), 'wb').write(b'')
tree = {}
for d, _, files in os.walk(data):
    for f in files:
        p = os.path.join(d, f)
        tree[os.path.relpath(p, data)] = hashlib.sha1(open(p, 'rb').read()).hexdigest()
json.dump(dict(paks=paks, tree=tree), open(manifest, 'w'))
print(len(tree))
)";

// CURRENT must hold the whole tree and every package must read back; OTHER
// (the place the data did not end up at, if any is left) may hold a part,
// but every file under a final name there is whole.
constexpr const char* kCheck = R"(
import hashlib, json, os, sys, zipfile
current, other, manifest = sys.argv[1], sys.argv[2], sys.argv[3]
m = json.load(open(manifest))
errs = []
def tree(root):
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            out[os.path.relpath(p, root)] = hashlib.sha1(open(p, 'rb').read()).hexdigest()
    return out
here = tree(current)
for rel, sha in m['tree'].items():
    if here.get(rel) != sha:
        errs.append('lost or changed: ' + rel)
for rel in here:
    if rel not in m['tree']:
        errs.append('unexpected: ' + rel)
for name, entries in m['paks'].items():
    path = os.path.join(current, 'dynamic_content', name)
    try:
        with zipfile.ZipFile(path) as z:
            if z.testzip() is not None:
                errs.append('bad entry in ' + name)
            if sorted(z.namelist()) != sorted(entries):
                errs.append('entries of ' + name)
            for entry, sha in entries.items():
                if hashlib.sha1(z.read(entry)).hexdigest() != sha:
                    errs.append('content of %s in %s' % (entry, name))
    except Exception as e:
        errs.append('unreadable %s: %s' % (name, e))
if other and os.path.isdir(other):
    for rel, sha in tree(other).items():
        base = os.path.basename(rel)
        if base.startswith('.') and base.endswith('.tmp'):
            continue  # a copy's temporary name
        if m['tree'].get(rel) != sha:
            errs.append('half-written under a final name: ' + rel)
print('OK' if not errs else '\n'.join(errs[:20]))
)";

class FolderMoveKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test build of the updater, which takes the kill switches, started
    // the elevated way, so that the test starts (and kills) it, unless a
    // round takes the direct road.
    updater_ = (fs::path(T::BinaryDir()) / "tools" / "testing" / "QuorvaneUpdater.exe").string();
    manifest_ = folders_.Root() / "manifest.json";
    WorkerController::ResetForTesting();
    WorkerController::SetFinishedCallback([this](std::shared_ptr<ICLWorker>) { ended_.Set(); });
    WorkerController::SetFailedCallback([this](bool) { ended_.Set(); });
    UM::ResetForTesting();
    UM::Init();
    UM::SetDirectAccessForTesting(0);
    // The elevated start runs the built updater as a child of ours; `kill_`
    // says how this round's child ends.
    UM::SetElevatedRunnerForTesting([this](const UM::UpdaterCommand& command) {
      std::vector<std::string> args = {"KEL_REGISTRY_DIR=" + (folders_.Root() / "reg").string()};
      if (forceCopy_) args.push_back("QU_UPDATER_FORCE_COPY=1");
      if (kill_.atFile >= 0) args.push_back("QU_UPDATER_KILL_AT=" + std::to_string(kill_.atFile));
      if (!kill_.stage.empty()) args.push_back("QU_UPDATER_KILL_AT_STAGE=" + kill_.stage);
      args.push_back(updater_);
      args.insert(args.end(), command.args.begin(), command.args.end());
      ++elevatedRuns_;
      const auto start = std::chrono::steady_clock::now();
      const pid_t pid = Kel::Sys::StartProcess("/usr/bin/env", args);
      uint32_t exit = 1;
      if (pid <= 0) return UM::ElevatedResult{false, false, 1};
      if (kill_.afterMs >= 0 &&
          Kel::Sys::WaitForChild(pid, static_cast<uint32_t>(kill_.afterMs), &exit) ==
              Kel::Sys::ChildWait::TimedOut) {
        ::kill(pid, SIGKILL);
        killedRunning_ = true;
      }
      Kel::Sys::WaitForChild(pid, Kel::Sys::kWaitForever, &exit);
      runMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                   .count();
      return UM::ElevatedResult{true, false, exit};
    });
  }
  void TearDown() override {
    UM::SetElevatedRunnerForTesting(nullptr);
    UM::SetDirectAccessForTesting(-1);
    UM::SetMoveUpdaterForTesting("");
    UM::Shutdown();
    UM::ResetForTesting();
    WorkerController::ResetForTesting();
    BackgroundStatus::ResetForTesting();
  }

  static std::string Stored() {
    std::string stored;
    Kel::Settings::PublicUsersDataParentFolder.GetString(stored);
    return stored;
  }

  // The road players take where they may write everything: the launcher
  // starts the updater itself, which then kills itself as `kill_` says.
  uintptr_t MoveDirectly(const fs::path& target) {
    UM::SetDirectAccessForTesting(1);
    UM::SetMoveUpdaterForTesting(updater_);
    const auto text = [](int n) { return n >= 0 ? std::optional<std::string>(std::to_string(n)) : std::nullopt; };
    const auto given = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional<std::string>(v); };
    T::ScopedEnv registry("KEL_REGISTRY_DIR", (folders_.Root() / "reg").string());
    T::ScopedEnv copy("QU_UPDATER_FORCE_COPY", forceCopy_ ? std::optional<std::string>("1") : std::nullopt);
    T::ScopedEnv atFile("QU_UPDATER_KILL_AT", text(kill_.atFile));
    T::ScopedEnv atStage("QU_UPDATER_KILL_AT_STAGE", given(kill_.stage));
    const int elevatedBefore = elevatedRuns_;
    const uintptr_t result = MoveThroughThePage(target);
    EXPECT_EQ(elevatedRuns_, elevatedBefore) << "the direct road asked for elevation";
    UM::SetDirectAccessForTesting(0);
    UM::SetMoveUpdaterForTesting("");
    return result;
  }

  // One sheet: the folder text set to `target`, then OK. Returns the move's
  // result as the main dialog gets it (0 moved, 1 not).
  uintptr_t MoveThroughThePage(const fs::path& target) {
    T::RecordingWindowLink link;
    T::FakePageView view;
    FolderOptionsDlg::Services services = FolderOptionsDlg::DefaultServices();
    FolderOptionsDlg page(services);
    page.SetView(&view);
    page.OnInitPage();
    page.OnSetActive();
    EXPECT_EQ(page.GetLockReason(), FolderOptionsDlg::kUnlocked);
    page.OnTextChanged(FolderOptionsIds::kFolder, target.string());
    page.Apply();
    // The move runs now, or has already ended (a move refused at once can end
    // before this look); its message below tells that it was the move.
    const uint32_t running = WorkerController::GetCurrentWorkerType();
    EXPECT_TRUE(running == 2u || running == 0u) << running;
    EXPECT_TRUE(ended_.TimedWait(KelDuration(120, KelTimePrecision::Second))) << "the move did not end";
    EXPECT_TRUE(link.WaitFor(1));
    const auto messages = link.Messages();
    EXPECT_FALSE(messages.empty());
    if (messages.empty()) return 99;
    EXPECT_EQ(messages.back().message, kMsgContentMoveEnded);
    return messages.back().wParam;
  }

  struct Kill {
    int atFile = -1;    // the updater kills itself once this copied file is in place
    int afterMs = -1;   // we kill it this long after its start
    std::string stage;  // the updater kills itself at this stage ("moved", "stored")
  };

  T::ScopedContentFolders folders_;
  T::ScopedUiHost ui_;
  Event ended_{false};
  std::string updater_;
  fs::path manifest_;
  Kill kill_;
  bool forceCopy_ = false;
  bool killedRunning_ = false;
  int64_t runMs_ = 0;
  int elevatedRuns_ = 0;
};

TEST_F(FolderMoveKillTest, KilledMovesLoseNothingAndTheRecordedPlaceHoldsTheWholeData) {
  const unsigned seed = 20261212;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::string made = T::RunPython(kMakeData, {folders_.PublicUsersData().string(), manifest_.string(),
                                                    std::to_string(seed), "24"});
  const int files = std::stoi(made);
  ASSERT_GT(files, 20);

  // A second file system: a move across it copies, checks and deletes, a
  // move within one renames. Without the right to mount, the updater is
  // made to copy where it would cross.
  const fs::path disk2 = folders_.Root() / "disk2";
  T::TmpfsMount disk(disk2, 256u << 20);
  std::mt19937 random(seed);
  fs::path place = folders_.Parent();

  enum class How { Whole, AtFile, AfterMs, Moved, Stored };
  struct Round {
    How how;
    bool cross;          // to the other file system
    bool direct = false;  // the updater started by the launcher, not elevated
  };
  const Round cycle[] = {{How::AtFile, true},  {How::Moved, true},   {How::Stored, true},
                         {How::AfterMs, true}, {How::Moved, false},  {How::Stored, false},
                         {How::AfterMs, false}};
  // The updater kills itself on the direct road: there the launcher starts
  // it. Each kill follows a round that moved, so it meets a fresh place.
  const Round direct[] = {{How::Whole, false, true}, {How::Moved, false, true}, {How::Stored, false, true},
                          {How::AtFile, true, true}, {How::Whole, true, true}};
  std::vector<Round> rounds = {{How::Whole, true}, {How::Whole, true}};
  for (int i = 0; i < 2; ++i) rounds.insert(rounds.end(), std::begin(cycle), std::end(cycle));
  rounds.insert(rounds.end(), std::begin(direct), std::end(direct));
  rounds.push_back({How::Whole, true});
  rounds.push_back({How::Whole, false});

  int64_t fullRunMs = 0;
  int moved = 0, kept = 0;
  bool retry = false;
  fs::path target;
  for (size_t round = 0; round < rounds.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Round& r = rounds[round];
    const bool onDisk2 = NormalizePath(place.string()).rfind(NormalizePath(disk2.string()), 0) == 0;
    const bool toDisk2 = disk.Mounted() && (r.cross ? !onDisk2 : onDisk2);
    // After a round that moved nothing, the player tries the same place again.
    if (!retry) target = (toDisk2 ? disk2 : folders_.Root()) / ("place" + std::to_string(round));
    forceCopy_ = !disk.Mounted() && r.cross;
    kill_ = Kill();
    killedRunning_ = false;
    switch (r.how) {
      case How::Whole: break;
      case How::AtFile: kill_.atFile = std::uniform_int_distribution<int>(0, files - 1)(random); break;
      case How::AfterMs:
        kill_.afterMs = std::uniform_int_distribution<int>(0, static_cast<int>(fullRunMs * 13 / 10) + 1)(random);
        break;
      case How::Moved: kill_.stage = "moved"; break;
      case How::Stored: kill_.stage = "stored"; break;
    }
    const uintptr_t result = r.direct ? MoveDirectly(target) : MoveThroughThePage(target);
    // The time scale of the timed kills: the quicker of the first two whole runs.
    if (round < 2) fullRunMs = round == 0 ? runMs_ : std::min(fullRunMs, runMs_);

    const std::string stored = Stored();
    const bool there = fs::path(stored) == fs::path(NormalizePath(target.string()));
    if (!there) {
      EXPECT_EQ(fs::path(stored), fs::path(NormalizePath(place.string())));
    }
    // The program works on the place stored, and says moved only when that is the new one.
    EXPECT_EQ(fs::path(AppFolders::GetPublicUsersDataParentFolder()), fs::path(stored));
    EXPECT_EQ(result, there ? 0u : 1u);
    if (r.how == How::Whole || r.how == How::Stored) {
      EXPECT_TRUE(there) << "the new place was stored";
    }
    if (r.how == How::Moved || (r.direct && r.how == How::AtFile)) {
      EXPECT_FALSE(there) << "the new place was never stored";
    }

    const fs::path current = fs::path(stored) / "public_users_data";
    const fs::path other = (there ? place : target) / "public_users_data";
    EXPECT_EQ(T::RunPython(kCheck, {current.string(), other.string(), manifest_.string()}), "OK\n");
    // A copy cut short leaves nothing hidden at either place.
    for (const fs::path& at : {target, place}) {
      EXPECT_FALSE(fs::exists(at / ".public_users_data.moving")) << at;
    }
    const std::string run = r.direct ? "direct" : "elevated, run " + std::to_string(runMs_) + " ms";
    std::printf("round %zu: %s, %s, kill at file %d / after %d ms / at stage '%s' (killed while running: %d), "
                "%s -> %s\n",
                round, r.cross ? "across" : "within", disk.Mounted() ? "two file systems" : "forced copy",
                kill_.atFile, kill_.afterMs, kill_.stage.c_str(), killedRunning_ ? 1 : 0, run.c_str(),
                there ? "moved" : "kept");
    if (there) {
      ++moved;
      place = target;
      // Nothing of the move is left beside the data.
      EXPECT_EQ(T::RunPython("import os, sys\nprint(sorted(os.listdir(sys.argv[1])))\n", {target.string()}),
                "['public_users_data']\n");
    } else {
      ++kept;
    }
    retry = !there;
    if (HasFailure()) break;
  }
  std::printf("moves: %d done, %d kept at the old place\n", moved, kept);
}

// The player's road where no pkexec exists: the folder page's OK, the worker
// and the shipped updater, run directly since the player may write the data,
// its folder, the target and the settings. A move that cannot run (no access
// to move directly, no elevation) leaves no folder made for it.
TEST_F(FolderMoveKillTest, WithoutPkexecThePlayersMoveRunsDirectlyAndAFailedOneLeavesNoFolder) {
  T::RunPython(kMakeData, {folders_.PublicUsersData().string(), manifest_.string(), "7", "5"});
  UM::SetDirectAccessForTesting(-1);
  UM::SetMoveUpdaterForTesting((fs::path(T::BinaryDir()) / "tools" / "QuorvaneUpdater.exe").string());
  int elevated = 0;
  UM::SetElevatedRunnerForTesting([&](const UM::UpdaterCommand&) {
    ++elevated;
    return UM::ElevatedResult{};
  });
  T::ScopedEnv registry("KEL_REGISTRY_DIR", (folders_.Root() / "reg").string());
  // No pkexec (nor Python) on PATH while the moves run.
  const auto withoutPrograms = [&](const fs::path& to) {
    T::ScopedEnv path("PATH", (folders_.Root() / "no-programs").string());
    return MoveThroughThePage(to);
  };

  const fs::path target = folders_.Root() / "mine" / "games";
  EXPECT_EQ(withoutPrograms(target), 0u);
  EXPECT_EQ(elevated, 0);
  EXPECT_EQ(fs::path(Stored()), fs::path(NormalizePath(target.string())));
  EXPECT_EQ(T::RunPython(kCheck, {(target / "public_users_data").string(), folders_.PublicUsersData().string(),
                                  manifest_.string()}),
            "OK\n");
  EXPECT_FALSE(fs::exists(folders_.PublicUsersData()));

  UM::SetDirectAccessForTesting(0);
  UM::SetElevatedRunnerForTesting(nullptr);
  const fs::path refused = folders_.Root() / "never" / "there";
  EXPECT_EQ(withoutPrograms(refused), 1u);
  EXPECT_FALSE(fs::exists(folders_.Root() / "never")) << "a folder made for the move was left";
  EXPECT_EQ(fs::path(Stored()), fs::path(NormalizePath(target.string())));
  EXPECT_EQ(T::RunPython(kCheck, {(target / "public_users_data").string(), "", manifest_.string()}), "OK\n");
}

}  // namespace
}  // namespace Kel
