// Workers run for real through the worker controller: the update against an
// update server on loopback with the built updater, the content move with the
// built updater, and the validation of packages that Python wrote and damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "config/AppFolders.h"
#include "core/Event.h"
#include "packages/ZipManager.h"
#include "platform/Process.h"
#include "packages/Zip.h"
#include "tests/packages/ZipWriteFixtures.h"
#include "tests/support/TmpfsMount.h"
#include "tests/update/ClientUpdateFixture.h"
#include "tests/update/RecordingWindowLink.h"
#include "tests/update/ScopedContentFolders.h"
#include "tests/update/tsan/FakeWorker.h"
#include "update/BackgroundStatus.h"
#include "update/ClientHandover.h"
#include "update/MoveContentWorker.h"
#include "update/UpdateManager.h"
#include "update/UpdateWorker.h"
#include "update/ValidatePaksWorker.h"
#include "update/WorkerServices.h"
#include "update/WorkerController.h"

namespace {

namespace fs = std::filesystem;
namespace UM = Kel::UpdateManager;
using Kel::ICLWorker;
using Kel::Test::RecordingWindowLink;
using Kel::Test::ClientUpdateTesting::ClientUpdateFixture;
using Kel::Test::ClientUpdateTesting::Tree;
using Kel::Test::ClientUpdateTesting::WriteFile;

// Records the controller's callbacks; the finished or failed worker lets go of
// a waiting test.
class ControllerWatch {
 public:
  // The controller is reset first so that callbacks and workers left from an earlier test cannot
  // reach this watch. Only the finished and failed callbacks set ended_. The retry question is
  // recorded and answered with false; the full-disk test expects that ask line followed by
  // "failed, close".
  ControllerWatch() {
    WorkerController::ResetForTesting();
    WorkerController::SetFinishedCallback([this](std::shared_ptr<ICLWorker> w) {
      lines_.Add("finished " + w->GetName());
      ended_.Set();
    });
    WorkerController::SetFailedCallback([this](bool close) {
      lines_.Add(close ? "failed, close" : "failed, stay");
      ended_.Set();
    });
    WorkerController::SetAskRetryCallback([this](const char* text) {
      lines_.Add(std::string("ask: ") + text);
      return false;
    });
  }
  // The lambdas capture this, so each test waits for the worker's end before the watch goes out of
  // scope.
  ~ControllerWatch() { WorkerController::ResetForTesting(); }

  // Returns false if neither end callback fires within kBound. Tests ASSERT on it, so a worker
  // that hangs fails the test instead of blocking it.
  bool WaitEnded() { return ended_.TimedWait(Kel::Test::kBound); }
  Kel::Test::Lines Take() { return lines_.Take(); }

 private:
  Kel::Test::Log lines_;
  Event ended_{true};
};

// ---------------------------------------------------------------------------

class UpdateWorkerRunTest : public ClientUpdateFixture {
 protected:
  // The built updater is copied into the client folder, so each update test runs it as it would be
  // installed. SetUp also changes the direct-access and extraction-pause settings, which TearDown
  // puts back.
  void SetUp() override {
    ClientUpdateFixture::SetUp();
    UM::InstallHandoverSteps();
    UM::SetDirectAccessForTesting(1);
    UM::SetExtractionPauseForTesting(false);
    Install("bin32/QuorvaneUpdater.exe",
            Kel::Test::ReadFileBytes(fs::path(Kel::Test::BinaryDir()) / "tools" / "QuorvaneUpdater.exe"));
    // The file is written from bytes, so owner_all is set to give its owner read, write and
    // execute rights before it is started.
    fs::permissions(client_.Path() / "bin32" / "QuorvaneUpdater.exe", fs::perms::owner_all);
  }
  void TearDown() override {
    UM::SetDirectAccessForTesting(-1);
    UM::SetExtractionPauseForTesting(true);
    ClientUpdateFixture::TearDown();
  }
};

TEST_F(UpdateWorkerRunTest, UpdateWorkerInstallsTheReleaseAndEndsAsFinished) {
  Release("data/pack.dat", Kel::Test::RandomBytes(50000, 8));
  Release("same.bin", "same");
  Install("same.bin", "same");
  Install("data/pack.dat", "old");
  Serve({"/good"});
  // The expected tree is the client copied first with the release laid over it. Files present only
  // in the client stay, and release files replace older ones; for example, the 50000 random bytes
  // replace "old" in data/pack.dat.
  const fs::path expected = temp_.Path() / "expected";
  fs::copy(client_.Path(), expected, fs::copy_options::recursive);
  fs::copy(release_.Path(), expected, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  RecordingWindowLink link;
  ControllerWatch watch;
  auto worker = std::make_shared<Kel::UpdateWorker>();
  // The controller runs the posted worker. The test waits for the end callback and then for one
  // window message, whose last entry must carry the update result kResultDone.
  WorkerController::Post(worker);
  ASSERT_TRUE(watch.WaitEnded());
  ASSERT_TRUE(link.WaitFor(1));
  EXPECT_EQ(watch.Take(), (Kel::Test::Lines{"finished Updating"}));
  EXPECT_EQ(link.Messages().back().message, Kel::kMsgClientUpdateResult);
  EXPECT_EQ(link.Messages().back().wParam, UM::kResultDone);
  EXPECT_EQ(Tree(client_.Path()), Tree(expected));
  // After a finished update, no background status is active and no worker is left current.
  EXPECT_FALSE(BackgroundStatus::IsActive());
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
}

TEST_F(UpdateWorkerRunTest, ValidationPostedDuringTheDownloadStopsTheUpdateAndRuns) {
  Release("data/pack.dat", Kel::Test::RandomBytes(60000, 9));
  Install("data/pack.dat", "old");
  // The fault option applies only to zip requests. It slows their download so that the second post
  // arrives while the update is still fetching.
  Serve({"/good"}, {"--fault", "*.zip=drip:1000:40"});
  const std::string before = Tree(client_.Path());

  RecordingWindowLink link;
  ControllerWatch watch;
  auto update = std::make_shared<Kel::UpdateWorker>();
  WorkerController::Post(update);
  // Wait (bounded) until the slow download of the zip is under way.
  for (int i = 0; i < 1000; ++i) {
    bool asked = false;
    for (const auto& r : server_->Requests()) asked = asked || r.path.find(".zip") != std::string::npos;
    if (asked) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Posting validation while the update runs is expected to abort the update's job. Only the
  // validation reports as finished, and the update reports kResultAborted.
  WorkerController::Post(std::make_shared<Kel::ValidatePaksWorker>());
  ASSERT_TRUE(watch.WaitEnded());
  ASSERT_TRUE(link.WaitFor(1));
  pool_.PostAndWait([] {});
  EXPECT_EQ(watch.Take(), (Kel::Test::Lines{"finished Verifying local data"}));
  EXPECT_EQ(link.Messages().back().message, Kel::kMsgClientUpdateResult);
  EXPECT_EQ(link.Messages().back().wParam, UM::kResultAborted);
  EXPECT_TRUE(update->GetJob()->IsAborted());
  // The aborted update must leave the client tree byte-for-byte as before and no update folders
  // behind.
  EXPECT_EQ(Tree(client_.Path()), before);
  EXPECT_EQ(UpdateFolders(), 0);
  // A validation queues an update (see the validation test below); it is cleared here so it cannot
  // start in a later test.
  WorkerController::ClearPending();
  Kel::ZipManager::ResetFileDescsForTesting();  // the validation gave it a folder
}

// ---------------------------------------------------------------------------

class MoveWorkerRunTest : public ::testing::Test {
 protected:
  // UpdateManager is reset and initialised fresh. With direct access off, the elevated runner
  // below stands in for elevation: it starts the built updater as a child with the command's
  // arguments, waits without a time limit and reports its exit code.
  void SetUp() override {
    UM::ResetForTesting();
    UM::Init();
    updater_ = (fs::path(Kel::Test::BinaryDir()) / "tools" / "QuorvaneUpdater.exe").string();
    UM::SetDirectAccessForTesting(0);  // the updater is started by the test
    UM::SetElevatedRunnerForTesting([this](const UM::UpdaterCommand& command) {
      // The scope lasts only for this call. The child inherits KEL_REGISTRY_DIR pointing into the
      // test's own root, so its registry writes stay inside it.
      Kel::Test::ScopedEnv registry("KEL_REGISTRY_DIR", (folders_.Root() / "reg").string());
      const pid_t pid = Kel::Sys::StartProcess(updater_, command.args);
      // exit starts at 1, so a wait that never fills it in reports a failing exit code.
      uint32_t exit = 1;
      Kel::Sys::WaitForChild(pid, Kel::Sys::kWaitForever, &exit);
      return UM::ElevatedResult{true, false, exit};
    });
  }
  // The runner is removed before Shutdown, and the settings are reset afterwards, so nothing from
  // this fixture stays installed for other tests.
  void TearDown() override {
    UM::SetElevatedRunnerForTesting(nullptr);
    UM::SetDirectAccessForTesting(-1);
    UM::Shutdown();
    UM::ResetForTesting();
    BackgroundStatus::ResetForTesting();
  }

  Kel::Test::ScopedContentFolders folders_;
  std::string updater_;
};

TEST_F(MoveWorkerRunTest, MoveWorkerMovesThePlanetDataAndRecordsTheNewPlace) {
  WriteFile(folders_.DynamicContent() / "a.pak", Kel::Test::RandomBytes(40000, 2));
  WriteFile(folders_.PublicUsersData() / "cache" / "x.bin", "x");
  const std::string before = Tree(folders_.PublicUsersData());
  const fs::path target = folders_.Root() / "elsewhere";
  fs::create_directories(target);

  RecordingWindowLink link;
  ControllerWatch watch;
  // The target folder exists and is empty. The worker is expected to move the whole
  // public_users_data folder under it, delete the old one and report kMsgContentMoveEnded with
  // wParam 0.
  WorkerController::Post(std::make_shared<Kel::MoveContentWorker>(target.string()));
  ASSERT_TRUE(watch.WaitEnded());
  ASSERT_TRUE(link.WaitFor(1));
  EXPECT_EQ(watch.Take(), (Kel::Test::Lines{"finished Moving planet data"}));
  EXPECT_EQ(link.Messages().back().message, Kel::kMsgContentMoveEnded);
  EXPECT_EQ(link.Messages().back().wParam, 0u);
  EXPECT_EQ(Tree(target / "public_users_data"), before);
  EXPECT_FALSE(fs::exists(folders_.PublicUsersData()));
  // The move must also record the new parent folder in settings, and the stored path must name the
  // target.
  std::string stored;
  Kel::Settings::PublicUsersDataParentFolder.GetString(stored);
  EXPECT_EQ(fs::path(stored), target);
  EXPECT_FALSE(BackgroundStatus::IsActive());
  EXPECT_FALSE(BackgroundStatus::IsIndeterminate());
}

// ---------------------------------------------------------------------------

// Packages written by Python's zipfile (raw deflate at level 9, as packages
// store their entries) with descriptors for every entry.
class ValidateWorkerRunTest : public ::testing::Test {
 protected:
  // AppFolders::Setup runs with the working directory at the scoped root; the previous directory
  // is saved here and restored in TearDown.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(folders_.Root());
    AppFolders::Setup(AppFolders::kSetupRecord | AppFolders::kSetupCreate);
    Kel::ZipManager::ResetFileDescsForTesting();
    fs::create_directories(folders_.Root() / "program_data" / "file_descs");
    // Writes a.pak with "one", "two", "three" and b.pak with "four". Entry i gets content(20000 +
    // 1000*i, len(name)); for example "three" is i = 2, giving content(22000, 5), which the checks
    // below compare against. Each descriptor record holds the CRCs and sizes of both the plain
    // data and its level-9 raw deflate.
    Kel::Test::DescPython(R"PY(
dc, descs = sys.argv[1], sys.argv[2]
records = []
for pak, names in (('a.pak', ('one', 'two', 'three')), ('b.pak', ('four',))):
    with zipfile.ZipFile(os.path.join(dc, pak), 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for i, name in enumerate(names):
            data = content(20000 + 1000 * i, len(name))
            z.writestr(name, data)
            stored = deflate9(data)
            records.append(record(name.encode(), zlib.crc32(data), zlib.crc32(stored), len(data), len(stored), 1, 0, b'7'))
open(os.path.join(descs, 'all.xbc'), 'wb').write(xbc(records))
)PY",
                          {folders_.DynamicContent().string(),
                           (folders_.Root() / "program_data" / "file_descs").string()});
  }
  void TearDown() override {
    Kel::ZipManager::ResetFileDescsForTesting();
    fs::current_path(previous_);
    BackgroundStatus::ResetForTesting();
  }

  // Flips bytes in the middle of the stored data of `name` in `pak`.
  void Damage(const std::string& pak, const std::string& name) {
    // A zip local header is 30 fixed bytes followed by the name and the extra field, whose lengths
    // are hdr[9] and hdr[10]; their sum gives where the stored data starts. Bytes 100 to 139 past
    // that point are XORed with 0x5a, damaging 40 bytes inside the entry's data.
    Kel::Test::ZipPython(R"PY(
path, name = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path) as z:
    info = z.getinfo(name)
raw = bytearray(open(path, 'rb').read())
hdr = LOCAL.unpack_from(raw, info.header_offset)
start = info.header_offset + 30 + hdr[9] + hdr[10]
for k in range(start + 100, start + 140):
    raw[k] ^= 0x5a
open(path, 'wb').write(raw)
)PY",
                         {(folders_.DynamicContent() / pak).string(), name});
  }

  Kel::Test::ScopedContentFolders folders_;
  fs::path previous_;
};

TEST_F(ValidateWorkerRunTest, DamagedEntryIsDroppedSoundOnesStayAndAnUpdateIsQueued) {
  Damage("a.pak", "two");
  ControllerWatch watch;
  auto worker = std::make_shared<Kel::ValidatePaksWorker>();
  WorkerController::Post(worker);
  ASSERT_TRUE(watch.WaitEnded());
  EXPECT_EQ(watch.Take(), (Kel::Test::Lines{"finished Verifying local data"}));
  // Progress must cover at least the bytes of both packages and end with done equal to total, so
  // the bar reaches its end.
  const uint64_t sizes = fs::file_size(folders_.DynamicContent() / "a.pak") +
                         fs::file_size(folders_.DynamicContent() / "b.pak");
  EXPECT_GE(worker->GetJob()->GetProgress()->GetTotal(), sizes);
  EXPECT_EQ(worker->GetJob()->GetProgress()->GetDone(), worker->GetJob()->GetProgress()->GetTotal());
  const std::string a = (folders_.DynamicContent() / "a.pak").string();
  // Only the damaged "two" is dropped. "one" and "three" must still read back with their original
  // contents, and b.pak is untouched.
  EXPECT_EQ(Kel::Test::CheckPackage(a, {{"one", Kel::Test::Content(20000, 3)},
                                        {"three", Kel::Test::Content(22000, 5)}}),
            "OK");
  EXPECT_EQ(Kel::Test::CheckPackage((folders_.DynamicContent() / "b.pak").string(),
                                    {{"four", Kel::Test::Content(20000, 4)}}),
            "OK");
  EXPECT_FALSE(BackgroundStatus::IsActive());
  // The queued update is started with its work left out.
  Kel::WorkerServices quiet = Kel::GetWorkerServices();
  // The start and stop services are replaced with no-ops. StartPending can then be checked to
  // start the queued update without downloading anything; the services are restored after it is
  // aborted.
  quiet.startClientUpdate = [](std::shared_ptr<Kel::ThreadJob>) {};
  quiet.stopClientUpdate = [] {};
  const Kel::WorkerServices previous = Kel::SetWorkerServices(quiet);
  ASSERT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(WorkerController::GetCurrentWorkerType(), Kel::UpdateWorker::kType);
  WorkerController::AbortCurrent();
  Kel::SetWorkerServices(previous);
}

// The same packages on a small volume of their own that another program
// has filled to the last block before the check runs.
class ValidateOnFullDiskTest : public ValidateWorkerRunTest {
 protected:
  void SetUp() override {
    // Skips when the tmpfs cannot be mounted. TearDown then skips the base TearDown too, because
    // the base SetUp never ran; the free-space override is cleared in both cases.
    if (!disk_.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    ValidateWorkerRunTest::SetUp();
  }
  void TearDown() override {
    Kel::Zip::SetAvailableSpaceForTesting(std::nullopt);
    if (disk_.Mounted()) ValidateWorkerRunTest::TearDown();
  }

  void FillDisk() {
    // dd with bs=4096 and no count writes until the volume refuses. A one-byte write to a second
    // file must then exit with 1, which shows that not one block is left.
    Kel::Test::RunProgram({"dd", "if=/dev/zero", "of=" + Filler(), "bs=4096"});
    ASSERT_EQ(Kel::Test::RunProgram({"dd", "if=/dev/zero", "of=" + Filler() + "2", "bs=1", "count=1"}).exitCode, 1)
        << "the volume is not full";
  }
  void FreeDisk() {
    fs::remove(Filler());
    fs::remove(Filler() + "2");
  }
  // Both filler files lie on the mounted volume, next to the packages, so removing them in
  // FreeDisk gives the room back to the same volume.
  std::string Filler() const { return (folders_.DynamicContent() / "filler").string(); }
  std::string Pak(const char* name) const { return (folders_.DynamicContent() / name).string(); }

  // Mounts 1 << 20 bytes, 1 MiB, over the dynamic-content folder. The mount exists before the base
  // SetUp runs, so the Python-written packages land on the small volume.
  Kel::Test::TmpfsMount disk_{folders_.DynamicContent(), 1 << 20};
};

// Dropping a damaged entry shrinks the directory: the commit needs no room
// and the package stays readable by every reader.
TEST_F(ValidateOnFullDiskTest, DroppedEntryIsCommittedInPlace) {
  Damage("a.pak", "two");
  // The packages are damaged before the volume is filled, so the check meets a full volume with
  // the damage already in place.
  FillDisk();
  ControllerWatch watch;
  WorkerController::Post(std::make_shared<Kel::ValidatePaksWorker>());
  ASSERT_TRUE(watch.WaitEnded());
  EXPECT_EQ(watch.Take(), (Kel::Test::Lines{"finished Verifying local data"}));
  EXPECT_EQ(Kel::Test::CheckPackage(Pak("a.pak"), {{"one", Kel::Test::Content(20000, 3)},
                                                   {"three", Kel::Test::Content(22000, 5)}}),
            "OK");
  EXPECT_EQ(Kel::Test::CheckPackage(Pak("b.pak"), {{"four", Kel::Test::Content(20000, 4)}}), "OK");
  WorkerController::ClearPending();
}

// "tiny" is stored as valid deflate data, but not the bytes its descriptor
// names: the check stores the re-encoded bytes after the last entry, and the
// directory behind them then needs one block more than the file has. The
// free-space figure says there is room (another program took it since), so
// the commit itself fails on the full volume. The package is kept, the
// player is asked, a check on the still full volume keeps it too, and a
// later check with room completes the repair.
TEST_F(ValidateOnFullDiskTest, CommitThatFailsIsAFailureToldToThePlayer) {
  // c.pak holds "pad" stored as-is and "tiny" deflated at level 0. Its descriptor names tiny's
  // level-9 CRC and size, so the stored bytes match neither. The pad is lengthened until the file
  // is a multiple of 4096; for example, a 1300-byte first build gets 2796 more pad bytes and
  // reaches 4096.
  Kel::Test::DescPython(R"PY(
dc, descs = sys.argv[1], sys.argv[2]
tiny = bytes(100)
loose = zlib.compressobj(0, zlib.DEFLATED, -15)
stored = loose.compress(tiny) + loose.flush()
def build(pad):
    return layout([('pad', 0, zlib.crc32(pad), len(pad), pad, b''),
                   ('tiny', 8, zlib.crc32(tiny), len(tiny), stored, b'')])
# The file ends on a block boundary, so any byte past it needs a new block.
pad = content(1000, 9)
pad += content((-len(build(pad))) % 4096, 10)
raw = build(pad)
assert len(raw) % 4096 == 0
open(os.path.join(dc, 'c.pak'), 'wb').write(raw)
open(os.path.join(descs, 'c.xbc'), 'wb').write(xbc([
    record(b'pad', zlib.crc32(pad), zlib.crc32(pad), len(pad), len(pad), 0, 0, b'7'),
    record(b'tiny', zlib.crc32(tiny), zlib.crc32(deflate9(tiny)), len(tiny), len(deflate9(tiny)), 1, 0, b'7')]))
)PY",
                        {folders_.DynamicContent().string(),
                         (folders_.Root() / "program_data" / "file_descs").string()});
  const std::string before = Kel::Test::ReadFileBytes(Pak("c.pak"));
  FillDisk();
  // Reports 1 << 30 bytes, 1 GiB, free, so the check sees room although the volume is full, and
  // only the commit itself meets the shortage.
  Kel::Zip::SetAvailableSpaceForTesting(uint64_t{1} << 30);
  {
    ControllerWatch watch;
    WorkerController::Post(std::make_shared<Kel::ValidatePaksWorker>());
    ASSERT_TRUE(watch.WaitEnded());
    const Kel::Test::Lines lines = watch.Take();
    // Exactly two lines are expected: the question naming c.pak and the disk-full text, then the
    // failure with close.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("ask: "), std::string::npos);
    EXPECT_NE(lines[0].find(Pak("c.pak")), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("There is not enough space on the disk."), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "failed, close");
  }
  // Kept, the sound entry untouched.
  ASSERT_TRUE(fs::exists(Pak("c.pak")));
  // Compares 30 + 3 + 1000 bytes: the 30-byte local header, the 3-byte name "pad" and the first
  // 1000 bytes of its data. This shows the sound entry was not rewritten.
  EXPECT_TRUE(Kel::Test::ReadFileBytes(Pak("c.pak")).substr(0, 30 + 3 + 1000) == before.substr(0, 30 + 3 + 1000));
  EXPECT_EQ(Kel::Test::CheckPackage(Pak("b.pak"), {{"four", Kel::Test::Content(20000, 4)}}), "OK");

  // Checked again on the still full volume: the directory its entries were
  // found by does not fit, so it fails the same way, and nothing is emptied.
  Kel::Zip::SetAvailableSpaceForTesting(std::nullopt);
  {
    ControllerWatch watch;
    WorkerController::Post(std::make_shared<Kel::ValidatePaksWorker>());
    ASSERT_TRUE(watch.WaitEnded());
    const Kel::Test::Lines lines = watch.Take();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("There is not enough space on the disk."), std::string::npos) << lines[0];
  }
  ASSERT_TRUE(fs::exists(Pak("c.pak")));
  EXPECT_TRUE(Kel::Test::ReadFileBytes(Pak("c.pak")).substr(0, 30 + 3 + 1000) == before.substr(0, 30 + 3 + 1000));

  FreeDisk();
  {
    ControllerWatch watch;
    WorkerController::Post(std::make_shared<Kel::ValidatePaksWorker>());
    ASSERT_TRUE(watch.WaitEnded());
    EXPECT_EQ(watch.Take(), (Kel::Test::Lines{"finished Verifying local data"}));
  }
  // The first 1000 bytes of pad's data, at offset 33, are the content(1000, 9) the script started
  // with; the padding comes after them.
  const std::string pad = Kel::Test::ReadFileBytes(Pak("c.pak")).substr(30 + 3, 1000);
  EXPECT_EQ(pad, Kel::Test::Content(1000, 9));
  // testzip prints None when every entry's CRC matches. The names are sorted for a stable
  // comparison, and tiny must read back as its 100 zero bytes.
  const std::string check = Kel::Test::ZipPython(R"PY(
with zipfile.ZipFile(sys.argv[1]) as z:
    print(z.testzip(), sorted(z.namelist()), z.read('tiny') == bytes(100))
)PY",
                                                 {Pak("c.pak")});
  EXPECT_EQ(check, "None ['pad', 'tiny'] True\n");
  WorkerController::ClearPending();
}

}  // namespace
