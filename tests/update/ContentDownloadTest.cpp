// The planet-data download end to end on loopback: a generated world, an
// update server naming two download servers, one run of the content thread;
// the archives are then read back by Python's zipfile, struct, zlib and
// hashlib and by unzip -t, and the servers' logs are compared with what had
// to be fetched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/Crc32.h"
#include "packages/Zip.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TmpfsMount.h"
#include "tests/update/ContentWorld.h"
#include "update/CorruptFileList.h"

namespace Kel::Test::ContentTesting {
namespace {

using Paths = std::vector<std::string>;

Paths Sorted(Paths paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

class ContentDownloadTest : public ContentWorldTest {};

TEST_F(ContentDownloadTest, ARunFetchesWhatIsMissingAndLeavesEveryArchiveComplete) {
  Watchdog watchdog(300);
  MakeWorld(7);
  StartServers();
  const auto job = RunOnce();
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->IsFinished());
  EXPECT_FALSE(job->IsAborted());
  EXPECT_EQ(questions_.load(), 0);
  EXPECT_EQ(job->GetProgress()->GetDone(), job->GetProgress()->GetTotal());

  EXPECT_EQ(Verify(), "OK");
  EXPECT_TRUE(fs::exists(ContentFolder() / "shared_base_01.pak"));
  EXPECT_TRUE(fs::exists(ContentFolder() / "territories_t1_01.pak"));
  EXPECT_FALSE(fs::exists(ContentFolder() / "territories_t2_01.pak")) << "package 102 was not asked for";

  // One list fetch; one GET per missing file, none for the files that were
  // right, convertible or movable in place.
  const auto listGets = s0_->Requests();
  ASSERT_EQ(listGets.size(), 1u);
  EXPECT_EQ(listGets[0].path, "/download_servers.xml");
  const Paths expected = Split(Manifest("m['fetched_paths']"), '\n');
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Sorted(ContentGets(*s1_)), Sorted(Paths(expected.begin(), expected.end() - (expected.back().empty() ? 1 : 0))));
  EXPECT_TRUE(ContentGets(*s2_).empty());

  // The download threads keep their connections: far fewer connections than files.
  std::set<int> connections;
  for (const auto& r : s1_->Requests()) connections.insert(r.conn);
  EXPECT_LE(connections.size(), 12u);

  // The index agrees, from the run and from a fresh scan.
  std::set<uint16_t> ids;
  CD::AddMandatoryPackages(ids);
  EXPECT_EQ(ids, (std::set<uint16_t>{101, 9999}));
  EXPECT_TRUE(CD::GetPendingFiles(ids).empty());
  CD::InvalidateIndex();
  EXPECT_TRUE(CD::GetPendingFiles(ids).empty());
  EXPECT_EQ(CD::GetPendingTransferCountForTesting(), 0u);
  EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 0u);

  // The status of a package, through the collector.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::tuple<bool, uint64_t, uint64_t>> answers;
  for (uint16_t id : {101, 102, 4711}) {
    CD::QueryPackageStatus(id, [&](bool ok, uint64_t total, uint64_t missing) {
      std::lock_guard<std::mutex> guard(mutex);
      answers.emplace_back(ok, total, missing);
      cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == 3; }));
  const uint64_t bytes101 = std::stoull(Manifest("m['package_bytes']['101']"));
  const uint64_t bytes102 = std::stoull(Manifest("m['package_bytes']['102']"));
  EXPECT_EQ(answers[0], std::make_tuple(true, bytes101, uint64_t{0}));
  // Package 102 was never fetched, except the file it shares with 101.
  EXPECT_TRUE(std::get<0>(answers[1]));
  EXPECT_EQ(std::get<1>(answers[1]), bytes102);
  EXPECT_LT(std::get<2>(answers[1]), bytes102);
  EXPECT_GT(std::get<2>(answers[1]), 0u);
  EXPECT_EQ(answers[2], std::make_tuple(true, uint64_t{0}, uint64_t{0}));
}

TEST_F(ContentDownloadTest, NothingToDoStartsNoThread) {
  Watchdog watchdog(300);
  MakeWorld(11, 40);
  StartServers();
  ASSERT_TRUE(RunOnce());
  ASSERT_EQ(Verify(), "OK");
  const size_t gets = ContentGets(*s1_).size();
  CD::InvalidateIndex();
  EXPECT_FALSE(RunOnce()) << "every file is in place";
  EXPECT_FALSE(CD::IsDownloadThreadRunning());
  EXPECT_EQ(ContentGets(*s1_).size(), gets);
}

// Faults of the first server, each for its own files; the second server is
// healthy. The run completes from the second one without a question.
TEST_F(ContentDownloadTest, FilesTheFirstServerFailsComeFromTheSecond) {
  Watchdog watchdog(300);
  MakeWorld(13, 60);
  StartServers();
  const Paths fetched = Split(Manifest("m['fetched_paths']"), '\n');
  ASSERT_GE(fetched.size(), 12u);
  const std::vector<std::string> faults = {"status:404", "status:500", "short:3",  "flip:0",
                                           "reset:10",   "hangup",     "truncate:5"};
  std::string rules;
  for (size_t i = 0; i < faults.size(); ++i) rules += fetched[i] + " " + faults[i] + "\n";
  WriteFileBytes(rules1_, rules);
  const auto job = RunOnce([](int) { return true; });
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->IsFinished());
  EXPECT_EQ(questions_.load(), 0);
  EXPECT_EQ(Verify(), "OK");
  // Retries do not grow the total: each file counts once (the fetched ones
  // and the two converted locally).
  const std::string base = "territories/t1/generated/planets/p1/";
  const uint64_t total = std::stoull(Manifest("sum(m['files'][n]['ssize'] for n in m['fetched'] + ['" + base +
                                              "f006.bin', '" + base + "f007.bin'])"));
  EXPECT_EQ(job->GetProgress()->GetTotal(), total);
  // What S1 failed, S2 served; nothing bad was ever stored.
  const Paths second = ContentGets(*s2_);
  for (size_t i = 0; i < faults.size(); ++i) {
    EXPECT_NE(std::find(second.begin(), second.end(), fetched[i]), second.end()) << faults[i];
  }
}

// The first server does not answer at all: after the threads have backed
// off, every file comes from the second.
TEST_F(ContentDownloadTest, ADeadFirstServerIsLeftForTheSecond) {
  Watchdog watchdog(300);
  MakeWorld(47, 60);
  StartServers();
  // A port nothing listens on, as the first server of the list.
  const std::string dead = "http://127.0.0.1:9/";
  WriteFileBytes(top_.Path() / "update" / "download_servers.xml",
                 "<downloadServers><downloadServer>" + dead + "</downloadServer><downloadServer>" +
                     s2_->Url("/") + "</downloadServer></downloadServers>");
  const auto job = RunOnce();
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->IsFinished());
  EXPECT_EQ(questions_.load(), 0);
  EXPECT_EQ(Verify(), "OK");
  const Paths expected = Split(Manifest("m['fetched_paths']"), '\n');
  EXPECT_EQ(Sorted(ContentGets(*s2_)), Sorted(Paths(expected.begin(), expected.end() - (expected.back().empty() ? 1 : 0))));
}

// Both servers fail: the run's failure question comes once per cycle over the
// servers; "no" ends the run unfinished without a hang, the files stay
// pending, and a second run completes the set.
TEST_F(ContentDownloadTest, GivingUpEndsTheRunAndASecondRunCompletes) {
  Watchdog watchdog(300);
  MakeWorld(17, 60);
  StartServers();
  WriteFileBytes(rules1_, "/dynamic_content/territories/* status:500\n");
  WriteFileBytes(rules2_, "/dynamic_content/territories/* status:503\n");
  const auto job = RunOnce([](int n) { return n < 2; });
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->IsFinished());
  EXPECT_TRUE(job->IsAborted());
  EXPECT_EQ(questions_.load(), 2);
  EXPECT_EQ(DownloadQueue::GetPendingCount(CD::Type::Background), 0);
  EXPECT_EQ(DownloadQueue::GetWriterListSize(), 0u);
  std::set<uint16_t> ids;
  CD::AddMandatoryPackages(ids);
  EXPECT_FALSE(CD::GetPendingFiles(ids).empty());
  EXPECT_NE(Verify(), "OK");

  WriteFileBytes(rules1_, "");
  WriteFileBytes(rules2_, "");
  const auto again = RunOnce();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsFinished());
  EXPECT_EQ(Verify(), "OK");
  EXPECT_TRUE(CD::GetPendingFiles(ids).empty());
}

// An abort from another thread while the run is busy returns without a hang;
// the slot is idle and the job unfinished; what was written stays valid, and
// a new run completes.
TEST_F(ContentDownloadTest, AbortInTheMiddleThenANewRunCompletes) {
  Watchdog watchdog(300);
  MakeWorld(19, 120);
  StartServers();
  // Slow answers keep the run busy when the abort comes.
  WriteFileBytes(rules1_, "/dynamic_content/* drip:512:5\n");
  CD::Initialize();
  std::set<uint16_t> ids;
  CD::AddMandatoryPackages(ids);
  const auto job = CD::StartDownloadThread(CD::GetPendingFiles(ids));
  ASSERT_TRUE(job);
  job->SetErrorHandler([] { return true; });
  ASSERT_TRUE(WaitUntil([&] { return job->GetProgress()->GetDone() > 0; }, 60));
  std::thread ui([] { CD::AbortDownloadRun(); });
  ui.join();
  EXPECT_TRUE(job->IsAborted());
  EXPECT_FALSE(job->IsFinished());
  EXPECT_FALSE(CD::IsDownloadThreadRunning());
  EXPECT_EQ(DownloadQueue::GetPendingCount(CD::Type::Background), 0);

  WriteFileBytes(rules1_, "");
  CD::InvalidateIndex();
  const auto again = RunOnce();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsFinished());
  EXPECT_EQ(Verify(), "OK");
}

// A folder under the name of a series' first package can take no entry: the
// run writes that series into the next package, asks nothing and fetches
// each file once.
TEST_F(ContentDownloadTest, AFolderNamedLikeAPackageIsPassedOver) {
  Watchdog watchdog(300);
  MakeWorld(29, 60);
  fs::create_directories(ContentFolder() / "shared_base_01.pak" / "inside");
  StartServers();
  const auto job = RunOnce([](int) { return false; });
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->IsFinished());
  EXPECT_EQ(questions_.load(), 0);
  const Paths expected = Split(Manifest("m['fetched_paths']"), '\n');
  EXPECT_EQ(ContentGets(*s1_).size() + ContentGets(*s2_).size(), expected.size() - (expected.back().empty() ? 1 : 0));
  EXPECT_TRUE(fs::is_directory(ContentFolder() / "shared_base_01.pak" / "inside")) << "left as it was";
  EXPECT_TRUE(fs::is_regular_file(ContentFolder() / "shared_base_02.pak"));
  fs::remove_all(ContentFolder() / "shared_base_01.pak");
  EXPECT_EQ(Verify(), "OK");
}

// A full disk: the writer's failure reaches the run's failure question
// instead of ending the write thread; "no" ends the run unfinished, and every
// entry that made it to disk is right.
TEST_F(ContentDownloadTest, AFullDiskEndsTheRunThroughItsQuestion) {
  Watchdog watchdog(300);
  MakeWorld(43, 200);
  const fs::path content = root_ / "out/public_users_data/dynamic_content";
  // Small enough that the set does not fit (about 1.6 MB of stored bytes).
  const std::string saved = ReadFileBytes(content / "territories_t1_01.pak");
  TmpfsMount disk(content, 600 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteFileBytes(content / "territories_t1_01.pak", saved);
  StartServers();
  const auto job = RunOnce([](int) { return false; });
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->IsFinished());
  EXPECT_GE(questions_.load(), 1);
  EXPECT_EQ(DownloadQueue::GetPendingCount(CD::Type::Background), 0);
  const std::string out = RunPython(
      "import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
      {WorldScript(), "check", root_.string()});
  EXPECT_EQ(out, "OK\n");
}

std::string ManyEntryName(int i) { return "a/b/f" + std::to_string(i) + ".bin"; }
std::string ManyEntryData(int i) { return "entry " + std::to_string(100000 + i) + "!!!!"; }

// A package of many small entries: its directory is far larger than a few
// entries rewritten, so those fit where it was.
FileDescMap MakeManyEntryPak(const std::string& pak) {
  FileDescMap descs;
  Kel::Zip zip(pak, Kel::Zip::Write);
  for (int i = 0; i < 2000; ++i) {
    const std::string data = ManyEntryData(i);
    FileDesc desc;
    desc.crc32 = desc.storedCrc32 = Crc32(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    desc.size = desc.storedSize = static_cast<uint32_t>(data.size());
    const std::string name = ManyEntryName(i);
    zip.AddEntry(name, desc, data.data(), desc.storedSize);
    descs.emplace(name, desc);
  }
  return descs;
}

// Every entry of `descs` is in the package with its stored bytes, as the
// next open (repairing what a failed commit left) reads it.
void ExpectEveryEntry(const std::string& pak, const FileDescMap& descs) {
  Kel::Zip zip(pak, Kel::Zip::Repair);
  EXPECT_EQ(zip.GetEntryCount(), descs.size());
  for (const auto& [name, desc] : descs) {
    const auto entry = zip.FindEntry(name);
    ASSERT_TRUE(entry) << name;
    const auto stored = zip.ReadEntry(*entry);
    EXPECT_EQ(Crc32(*stored), desc.storedCrc32) << name;
  }
}

// The writer commits an archive's directory before it tells anyone that the
// archive's new entries are written. When that commit fails (here the file
// may not grow: the entries land in the bytes of the old directory, the new
// directory would pass the file's end, and the write fails with EFBIG as a
// failing disk would fail it), no request is reported written: those of
// slot 0 are given up, those of slot 1 go to the run's question.
TEST_F(ContentDownloadTest, AFailedCommitReportsNoRequestWritten) {
  Watchdog watchdog(300);
  const fs::path folder = top_.Path() / "full";
  fs::create_directories(folder);
  const std::string pak = (folder / "a_b_01.pak").string();
  const FileDescMap descs = MakeManyEntryPak(pak);
  std::optional<FileSizeLimit> limit(std::in_place, fs::file_size(pak));

  // Held open here, so that each pass finds the archive as the failed
  // commit left it in memory, rather than reopening it on a full volume.
  std::shared_ptr<Kel::Zip> held = Kel::ZipManager::GetZip(pak, Kel::Zip::Repair | Kel::Zip::Write);
  SetRegistryDword(Kel::Settings::DownloadThreadCount, 2);
  DownloadQueue::StartThreads();
  struct Case {
    CD::Type type;
    bool withRun;
  };
  for (const Case c : {Case{CD::Type::Immediate, false}, Case{CD::Type::Background, true}}) {
    std::mutex mutex;
    std::vector<bool> outcomes;
    std::atomic<int> questions{0};
    std::shared_ptr<Kel::ThreadJob> job;
    if (c.withRun) {
      job = std::make_shared<Kel::ThreadJob>();
      job->SetErrorHandler([&] {
        ++questions;
        return false;
      });
      DownloadQueue::StartRun(c.type, job);
    }
    int queued = 0;
    for (const auto& file : descs) {
      if (++queued > 5) break;
      CD::DownloadRequest request(CD::UpdatedFile::kConvert, pak, file);
      request.type = c.type;
      request.job = job;
      request.onDone = [&](bool written) {
        std::lock_guard<std::mutex> guard(mutex);
        outcomes.push_back(written);
      };
      DownloadQueue::Enqueue(request);
    }
    DownloadQueue::WaitForType(c.type);
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), true), 0) << "slot " << static_cast<int>(c.type);
    if (c.withRun) {
      EXPECT_GE(questions.load(), 1);
      DownloadQueue::EndRun(c.type, job);
    } else {
      EXPECT_EQ(outcomes.size(), 5u) << "each request is given up";
    }
  }
  DownloadQueue::StopThreads();
  held.reset();
  // Free to grow again, the repair of the next open finds every entry intact.
  limit.reset();
  ExpectEveryEntry(pak, descs);
}

// Once the cause of a failed commit has gone, the next requests for that
// archive are written: the writer does not go on with the archive as the
// failed commit left it. The run's question comes once, for the failed pass,
// and lifts the limit before it answers "try again".
TEST_F(ContentDownloadTest, AfterAFailedCommitTheNextPassWritesAgain) {
  Watchdog watchdog(300);
  StartServers();
  const fs::path folder = top_.Path() / "full";
  fs::create_directories(folder);
  const std::string pak = (folder / "a_b_01.pak").string();
  const FileDescMap descs = MakeManyEntryPak(pak);
  // The first requests' bytes on the download server.
  constexpr int kRequests = 60;
  fs::create_directories(serve_ / "dynamic_content/a/b");
  for (int i = 0; i < kRequests; ++i) {
    const FileDesc& desc = descs.at(ManyEntryName(i));
    WriteFileBytes(serve_ / "dynamic_content" / (ManyEntryName(i) + "_" + std::to_string(desc.storedCrc32)),
                   ManyEntryData(i));
  }
  FileSizeLimit limit(fs::file_size(pak));
  SetRegistryDword(Kel::Settings::DownloadThreadCount, 4);
  DownloadQueue::StartThreads();
  auto job = std::make_shared<Kel::ThreadJob>();
  std::atomic<int> questions{0};
  job->SetErrorHandler([&] {
    ++questions;
    limit.Lift();
    return true;
  });
  DownloadQueue::StartRun(CD::Type::Background, job);
  std::mutex mutex;
  std::vector<bool> outcomes;
  for (int i = 0; i < kRequests; ++i) {
    CD::DownloadRequest request(CD::UpdatedFile::kMissing, pak, *descs.find(ManyEntryName(i)));
    request.job = job;
    request.onDone = [&](bool written) {
      std::lock_guard<std::mutex> guard(mutex);
      outcomes.push_back(written);
    };
    DownloadQueue::Enqueue(request);
  }
  DownloadQueue::WaitForType(CD::Type::Background);
  DownloadQueue::EndRun(CD::Type::Background, job);
  DownloadQueue::StopThreads();
  limit.Lift();
  EXPECT_EQ(questions.load(), 1);
  {
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(outcomes, std::vector<bool>(kRequests, true));
  }
  ExpectEveryEntry(pak, descs);
  // Python's zipfile reads the same entries back.
  EXPECT_EQ(RunPython("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(len(z.infolist()), z.testzip())\n",
                      {pak}),
            "2000 None\n");
}

// A fault that ends a pass of the write thread (here from the run's abort
// handler, called when the player gives up after a write failure) is told
// on the error output; the thread goes on with the next pass.
TEST_F(ContentDownloadTest, AFaultEndingAWritePassIsTold) {
  Watchdog watchdog(300);
  const fs::path folder = top_.Path() / "paks";
  fs::create_directories(folder);
  const std::string pak = (folder / "a_b_01.pak").string();
  const FileDescMap descs = MakeManyEntryPak(pak);
  SetRegistryDword(Kel::Settings::DownloadThreadCount, 1);
  DownloadQueue::StartThreads();
  auto job = std::make_shared<Kel::ThreadJob>();
  job->SetErrorHandler([] { return false; });
  DownloadQueue::StartRun(CD::Type::Background, job);
  job->SetAbortHandler([] {
    DownloadQueue::ClearType(CD::Type::Background);
    throw std::runtime_error("abort handler out of order");
  });
  std::atomic<int> written{0};
  auto enqueue = [&](const std::shared_ptr<Kel::ThreadJob>& owner) {
    CD::DownloadRequest request(CD::UpdatedFile::kConvert, pak, *descs.begin());
    request.job = owner;
    request.type = owner ? CD::Type::Background : CD::Type::Immediate;
    request.onDone = [&](bool ok) { written += ok ? 1 : 0; };
    DownloadQueue::Enqueue(request);
  };
  testing::internal::CaptureStderr();
  Kel::Zip::SetAvailableSpaceForTesting(0);
  enqueue(job);
  DownloadQueue::WaitForType(CD::Type::Background);
  Kel::Zip::SetAvailableSpaceForTesting(std::nullopt);
  // The thread is still there for the next request.
  enqueue(nullptr);
  DownloadQueue::WaitForType(CD::Type::Immediate);
  const std::string err = testing::internal::GetCapturedStderr();
  DownloadQueue::EndRun(CD::Type::Background, job);
  DownloadQueue::StopThreads();
  EXPECT_NE(err.find("Download write thread: a pass failed: abort handler out of order\n"), std::string::npos) << err;
  EXPECT_EQ(written.load(), 1);
}

// The list's folder in a fresh current folder of its own.
class CorruptFileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::current_path(dir_.Path());
    ReplaceOptionStore(std::make_unique<OptionStore>());
    ApplyOptionOverrides({"client.store_public_user_files_locally=true"});
    fs::create_directories(list_.parent_path());
  }
  void TearDown() override {
    ReplaceOptionStore(std::make_unique<OptionStore>());
    fs::current_path(previous_);
  }

  TempDir dir_;
  const fs::path previous_ = fs::current_path();
  const fs::path list_ = dir_.Path() / "out/public_users_data/corrupt_files.lst";
};

TEST_F(CorruptFileListTest, NamesAreReadAndTheFileEmptied) {
  const fs::path& list = list_;
  struct Case {
    const char* bytes;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"a/b\nc/d", {"a/b", "c/d"}},
      {"a/b\r\nc/d\r\n", {"a/b", "c/d"}},  // CR LF lines name the same entries
      {"x\n\nx\n", {"x"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    WriteFileBytes(list, c.bytes);
    EXPECT_EQ(CorruptFileList::Read(), c.names) << c.bytes;
    EXPECT_EQ(fs::file_size(list), 0u);
  }
  // Held by another program: nothing read, nothing changed.
  WriteFileBytes(list, "kept\n");
  {
    const fs::path lock = list;
    std::thread child([&] { RunProgram({"flock", "-x", lock.string(), "sleep", "2"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(CorruptFileList::Read().empty());
    EXPECT_EQ(ReadFileBytes(list), "kept\n");
    child.join();
  }
  EXPECT_EQ(CorruptFileList::Read(), std::set<std::string>{"kept"});
  // A missing file gives nothing and creates nothing.
  fs::remove(list);
  EXPECT_TRUE(CorruptFileList::Read().empty());
  EXPECT_FALSE(fs::exists(list));
}

// A list past its limit gives only the whole lines of its first part and is
// emptied, without being read whole; one that is not a regular file is
// never waited on, gives nothing and stays. Both are told.
TEST_F(CorruptFileListTest, AListThatIsNoSmallRegularFileIsReadOnlyInPart) {
  const fs::path& list = list_;
  const std::string shown = fs::absolute(CorruptFileList::GetPath()).string();
  // Lines of 100 bytes past the limit, then a hole: 167,772 lines end within
  // the first 16 MiB, the next one is cut by it.
  RunPython(
      "import sys\n"
      "f = open(sys.argv[1], 'wb')\n"
      "f.write(b''.join(b'n/%07d/' % i + b'x' * 89 + b'\\n' for i in range(170000)))\n"
      "f.truncate(64 << 20); f.close()\n",
      {list.string()});
  testing::internal::CaptureStderr();
  const std::set<std::string> names = CorruptFileList::Read();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(names.size(), 167772u);
  EXPECT_EQ(names.count("n/0167771/" + std::string(89, 'x')), 1u);
  EXPECT_EQ(names.count("n/0167772/" + std::string(89, 'x')), 0u);
  EXPECT_EQ(fs::file_size(list), 0u);
  EXPECT_NE(err.find("cannot read \"" + shown + "\": it is larger than 16777216 bytes; only the whole lines of its "
                     "first 16777216 bytes are read"),
            std::string::npos)
      << err;

  fs::remove(list);
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  bool empty = false;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ReturnsAtOnce(list.string(), [&] { empty = CorruptFileList::Read().empty(); }));
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(empty);
  EXPECT_TRUE(fs::is_fifo(list));
  EXPECT_NE(err.find("cannot read \"" + shown + "\": it is not a regular file; no name is taken from it"),
            std::string::npos)
      << err;
  fs::remove(list);
}

}  // namespace
}  // namespace Kel::Test::ContentTesting
