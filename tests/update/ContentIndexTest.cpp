// The content index on small archives written by Python: what is in place,
// what must be converted, copied locally, removed or fetched; the corrupt
// list; the compaction and the repair. Archives are read back by zipfile.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/FilesAndPaths.h"
#include "tests/support/TmpfsMount.h"
#include "tests/update/ContentWorld.h"
#include "update/ContentDownload.h"
#include "update/FileCollector.h"

namespace Kel::Test::ContentTesting {
namespace {

struct Listed {
  std::string name;
  int method = 0;
  uint32_t crc = 0;
  uint32_t storedCrc = 0;
};

class ContentIndexTest : public ContentWorldTest {
 protected:
  void SetUp() override {
    ContentWorldTest::SetUp();
    ApplyOptionOverrides({"client.store_public_user_files_locally=true"});
    AppFolders::Setup(AppFolders::kSetupRecord | AppFolders::kSetupCreate);
  }

  // Writes the world of `spec` (see content_world.py small) and loads its
  // descriptors; the stored size of each file, by name.
  std::map<std::string, uint64_t> World(const std::string& spec) { return SmallWorld(spec); }

  std::vector<Listed> List(const std::string& pak) {
    const std::string out =
        RunPython("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
                  {WorldScript(), "list", (ContentFolder() / pak).string()});
    std::vector<Listed> entries;
    std::istringstream lines(out);
    Listed e;
    while (lines >> e.name >> e.method >> e.crc >> e.storedCrc) entries.push_back(e);
    return entries;
  }
  std::vector<std::string> Names(const std::string& pak) {
    std::vector<std::string> names;
    for (const Listed& e : List(pak)) names.push_back(e.name);
    return names;
  }

  // name -> (kind, archive file name) of the pending files of package 101.
  std::map<std::string, std::pair<uint32_t, std::string>> Pending() {
    std::map<std::string, std::pair<uint32_t, std::string>> out;
    for (const CD::UpdatedFile& f : CD::GetPendingFiles({101})) {
      out[f.Path()] = {f.kind, f.archivePath.empty() ? "" : GetFileName(f.archivePath)};
    }
    return out;
  }
};

// Each row: the descriptor's data format, the format of the copy in the
// archive, whether its bytes are damaged, and what the index must make of it.
struct FormatCase {
  int want;
  int have;
  bool wrong;
  const char* pending;  // "" in place, else kind and archive "1 a_b_01.pak"
};

class ContentIndexFormatTest : public ContentIndexTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ContentIndexFormatTest, ACopyIsInPlaceConvertedOrFetched) {
  const FormatCase c = GetParam();
  World(R"({"files": {"a/b/n.bin": {"size": 3000, "fid": )" + std::to_string(c.want) +
        R"(, "ids": "101"}}, "paks": {"a_b_01.pak": [{"file": "a/b/n.bin", "as_fid": )" +
        std::to_string(c.have) + R"(, "wrong": )" + (c.wrong ? "true" : "false") + "}]}}");
  const auto pending = Pending();
  if (std::string(c.pending).empty()) {
    EXPECT_TRUE(pending.empty());
  } else {
    ASSERT_EQ(pending.size(), 1u);
    const auto& [kind, archive] = pending.at("a/b/n.bin");
    EXPECT_EQ(std::to_string(kind) + " " + archive, c.pending);
  }
  // A copy in the wrong format is converted, never copied onto itself.
  EXPECT_EQ(CD::GetPendingTransferCountForTesting(), 0u);
  EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, ContentIndexFormatTest,
                         ::testing::Values(FormatCase{0, 0, false, ""}, FormatCase{8, 8, false, ""},
                                           FormatCase{4, 4, false, ""}, FormatCase{8, 0, false, "1 a_b_01.pak"},
                                           FormatCase{0, 8, false, "1 a_b_01.pak"},
                                           FormatCase{4, 0, false, "1 a_b_01.pak"},  // cipher kind only
                                           FormatCase{0, 4, false, "1 a_b_01.pak"},
                                           FormatCase{2, 8, false, "1 a_b_01.pak"},
                                           FormatCase{0, 0, true, "0 a_b_01.pak"},
                                           FormatCase{8, 8, true, "0 a_b_01.pak"}));

TEST_F(ContentIndexTest, AMovedFileIsCopiedLocallyAndTheOldNameRemoved) {
  World(R"({"files": {"a/b/new.bin": {"size": 5000, "fid": 8, "ids": "101"}},
            "paks": {"a_b_01.pak": [{"file": "a/b/new.bin", "name": "a/b/old.bin"}]}})");
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(CD::GetPendingTransferCountForTesting(), 1u);
  EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 1u);
  auto job = std::make_shared<Kel::ThreadJob>();
  CD::ApplyPendingTransfers(job);
  CD::ApplyPendingRemovals();
  EXPECT_EQ(CD::GetPendingTransferCountForTesting(), 0u);
  EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 0u);
  const auto entries = List("a_b_01.pak");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a/b/new.bin");
  EXPECT_EQ(entries[0].method, 8);
  CD::RebuildIndex();
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 0u);
}

// A copy whose source has gone is skipped, not fatal: the file is fetched later.
TEST_F(ContentIndexTest, ACopyWhoseSourceHasGoneIsSkipped) {
  World(R"({"files": {"a/b/new.bin": {"size": 500, "fid": 0, "ids": "101"}},
            "paks": {"c_d_01.pak": [{"file": "a/b/new.bin", "name": "c/d/old.bin"}]}})");
  CD::RebuildIndex();
  ASSERT_EQ(CD::GetPendingTransferCountForTesting(), 1u);
  fs::remove(ContentFolder() / "c_d_01.pak");
  CD::ApplyPendingTransfers(std::make_shared<Kel::ThreadJob>());
  EXPECT_EQ(CD::GetPendingTransferCountForTesting(), 0u);
  EXPECT_FALSE(CD::IsIndexBuilt());
  const auto pending = Pending();
  ASSERT_EQ(pending.count("a/b/new.bin"), 1u);
  EXPECT_EQ(pending.at("a/b/new.bin").first, 0u);
}

// Names of the corrupt list stay known until their entries are really gone:
// a second rebuild before the run still lists them, and every archive holding
// one loses it.
TEST_F(ContentIndexTest, CorruptNamesAreKeptUntilRemovedFromEveryArchive) {
  World(R"({"files": {"a/b/n.bin": {"size": 700, "fid": 0, "ids": "101"},
                      "a/b/m.bin": {"size": 700, "fid": 0, "ids": "101"}},
            "paks": {"a_b_01.pak": [{"file": "a/b/n.bin"}, {"file": "a/b/m.bin"}],
                     "a_b_02.pak": [{"file": "a/b/n.bin"}]},
            "corrupt": ["a/b/n.bin"]})");
  auto check = [&] {
    const auto pending = Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.at("a/b/n.bin"), (std::pair<uint32_t, std::string>{0, ""}));
    EXPECT_EQ(CD::GetPendingTransferCountForTesting(), 0u) << "a corrupt entry is no copy source";
    EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 2u);
  };
  check();
  EXPECT_EQ(fs::file_size(root_ / "out/public_users_data/corrupt_files.lst"), 0u);
  CD::RebuildIndex();
  check();
  CD::ApplyPendingRemovals();
  EXPECT_EQ(Names("a_b_01.pak"), std::vector<std::string>{"a/b/m.bin"});
  EXPECT_FALSE(fs::exists(ContentFolder() / "a_b_02.pak")) << "an archive left empty is deleted";
  CD::RebuildIndex();
  EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 0u);
  EXPECT_EQ(Pending().size(), 1u);
}

TEST_F(ContentIndexTest, DuplicatesForeignAndUnneededEntriesGoInTheCompaction) {
  const auto sizes = World(R"({"files": {"a/b/n.bin": {"size": 900, "fid": 8, "ids": "101,101"},
                      "a/b/u.bin": {"size": 900, "fid": 0, "ids": ""},
                      "a/b/k.bin": {"size": 900, "fid": 0, "ids": "101"}},
            "paks": {"a_b_01.pak": [{"file": "a/b/n.bin"}, {"file": "a/b/u.bin"}],
                     "a_b_02.pak": [{"file": "a/b/n.bin"}, {"file": "a/b/k.bin"}, {"file": "a/b/k.bin", "name": "a/b/f.bin"}]}})");
  // The first copy is kept, the second listed; the unneeded and foreign entries too.
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 3u);  // n.bin of _02, u.bin, f.bin
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::tuple<bool, uint64_t, uint64_t>> answers;
  FileCollector::Start();
  for (int round = 0; round < 2; ++round) {
    CD::QueryPackageStatus(101, [&](bool ok, uint64_t total, uint64_t missing) {
      std::lock_guard<std::mutex> guard(mutex);
      answers.emplace_back(ok, total, missing);
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == size_t(round + 1); }));
    CD::RebuildIndex();
  }
  FileCollector::Stop();
  // Each file counts once per package, also after a second rebuild.
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], std::make_tuple(true, sizes.at("a/b/n.bin") + sizes.at("a/b/k.bin"), uint64_t{0}));

  auto job = std::make_shared<Kel::ThreadJob>();
  CD::CleanupPaks(job);
  EXPECT_TRUE(job->IsFinished());
  EXPECT_EQ(job->GetProgress()->GetDone(), job->GetProgress()->GetTotal());
  EXPECT_EQ(Names("a_b_01.pak"), std::vector<std::string>{"a/b/n.bin"});
  EXPECT_EQ(Names("a_b_02.pak"), std::vector<std::string>{"a/b/k.bin"});
}

TEST_F(ContentIndexTest, RepairLeftoversAreDeletedAndOneThatCannotBeDoesNotStopTheRebuild) {
  World(R"({"files": {"a/b/n.bin": {"size": 100, "fid": 0, "ids": "101"}}})");
  WriteFileBytes(ContentFolder() / "x.repair", "left");
  fs::create_directories(ContentFolder() / "y.repair");  // cannot be deleted as a file
  CD::RebuildIndex();
  EXPECT_TRUE(CD::IsIndexBuilt());
  EXPECT_FALSE(fs::exists(ContentFolder() / "x.repair"));
  EXPECT_EQ(Pending().size(), 1u);
}

TEST_F(ContentIndexTest, TheTotalArchiveSizeCountsHeadersAndStoredBytes) {
  const auto sizes = World(R"({"files": {"a/b/n.bin": {"size": 100, "fid": 0, "ids": "101"},
                                          "a/b/longer name.bin": {"size": 5000, "fid": 8, "ids": ""}}})");
  ASSERT_EQ(sizes.size(), 2u);
  uint64_t expected = 0;
  for (const auto& [name, stored] : sizes) expected += (46 + name.size()) + (30 + name.size()) + stored;
  EXPECT_EQ(CD::GetTotalArchiveSize(), expected);
}

TEST_F(ContentIndexTest, RepairingADamagedArchiveInvalidatesTheIndex) {
  World(R"({"files": {"a/b/n.bin": {"size": 2000, "fid": 0, "ids": "101"},
                      "a/b/m.bin": {"size": 2000, "fid": 0, "ids": "101"}},
            "paks": {"a_b_01.pak": [{"file": "a/b/n.bin"}, {"file": "a/b/m.bin"}]}})");
  EXPECT_TRUE(Pending().empty());
  // Damage the stored bytes of the first entry.
  std::string bytes = ReadFileBytes(ContentFolder() / "a_b_01.pak");
  bytes[30 + 9 + 100] ^= 0x20;
  WriteFileBytes(ContentFolder() / "a_b_01.pak", bytes);
  auto job = std::make_shared<Kel::ThreadJob>();
  CD::RepairArchive(job, AppFolders::GetDynamicContentFolder() + "a_b_01.pak");
  EXPECT_TRUE(job->IsFinished());
  EXPECT_FALSE(CD::IsIndexBuilt());
  for (const Listed& e : List("a_b_01.pak")) EXPECT_NE(e.name, "a/b/n.bin") << "a bad entry stayed";
  EXPECT_EQ(Pending().size(), 1u);
}

}  // namespace
}  // namespace Kel::Test::ContentTesting

namespace Kel::Test::ContentTesting {
namespace {

class ContentInitializeTest : public ContentWorldTest {};

// Initialising again (after every update check) starts nothing twice, and a
// missing planet list never wipes the stored planet choice.
TEST_F(ContentInitializeTest, InitializeIsIdempotentAndKeepsTheChoiceWithoutAPlanetList) {
  Watchdog watchdog(120);
  ApplyOptionOverrides({"client.store_public_user_files_locally=true"});
  AppFolders::Setup(AppFolders::kSetupRecord | AppFolders::kSetupCreate);
  SetRegistryString(Kel::Settings::BGDownloadList, "7,12");
  CD::Initialize();
  const size_t threads = DownloadQueue::GetDownloadThreadCountForTesting();
  EXPECT_EQ(threads, 12u);
  CD::Initialize();
  EXPECT_EQ(DownloadQueue::GetDownloadThreadCountForTesting(), threads);
  EXPECT_TRUE(CD::IsInitialized());
  EXPECT_EQ(GetRegistryString(Kel::Settings::BGDownloadList), "7,12");
  EXPECT_FALSE(GetRegistryBool(Kel::Settings::BGDownloadInitialized));
  CD::Shutdown();
  EXPECT_FALSE(CD::IsInitialized());
  EXPECT_EQ(DownloadQueue::GetDownloadThreadCountForTesting(), 0u);
  // With a planet list the choice is stored (ids the list does not know are dropped).
  MakeWorld(3, 10);
  CD::Initialize();
  EXPECT_EQ(GetRegistryString(Kel::Settings::BGDownloadList), "");
  EXPECT_TRUE(GetRegistryBool(Kel::Settings::BGDownloadInitialized));
}

}  // namespace
}  // namespace Kel::Test::ContentTesting

namespace Kel::Test::ContentTesting {
namespace {

// A rebuild that throws (a damaged archive on a read-only volume cannot be
// repaired or emptied) is answered on the collector thread as an invalid
// query, and the collector goes on serving.
TEST_F(ContentIndexTest, ACollectorQueryWhoseRebuildFailsAnswersFalse) {
  Watchdog watchdog(120);
  World(R"({"files": {"a/b/n.bin": {"size": 100, "fid": 0, "ids": "101"}}})");
  TmpfsMount disk(ContentFolder(), 1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteFileBytes(ContentFolder() / "zz_01.pak", RandomBytes(5000, 3));
  const ChildResult ro = RunProgram({"mount", "-o", "remount,ro", ContentFolder().string()});
  if (!ro.exited || ro.exitCode != 0) GTEST_SKIP() << "cannot remount read-only: " << ro.err;
  EXPECT_ANY_THROW(CD::RebuildIndex());
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::tuple<bool, uint64_t, uint64_t>> answers;
  FileCollector::Start();
  auto ask = [&] {
    CD::QueryPackageStatus(101, [&](bool ok, uint64_t total, uint64_t missing) {
      std::lock_guard<std::mutex> guard(mutex);
      answers.emplace_back(ok, total, missing);
      cv.notify_all();
    });
  };
  ask();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == 1; }));
  }
  EXPECT_EQ(answers[0], std::make_tuple(false, uint64_t{0}, uint64_t{0}));
  // Writable again: the archive is repaired (emptied) and the answer is valid.
  RunProgram({"mount", "-o", "remount,rw", ContentFolder().string()});
  ask();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == 2; }));
  }
  EXPECT_TRUE(std::get<0>(answers[1]));
  FileCollector::Stop();
}

}  // namespace
}  // namespace Kel::Test::ContentTesting
