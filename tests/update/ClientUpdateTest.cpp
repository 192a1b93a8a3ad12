// The client update's first half: file digests against Python's hashlib, the
// comparison of a temporary installation with a list that Python made from a
// release folder (zips by zipfile, digests by hashlib), the download of the
// changed files from a local server with one mirror failing (the copies
// checked by sha1sum), and the result code of every way an update ends.
#include "update/ClientUpdate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Exception.h"
#include "platform/Process.h"
#include "tests/update/ClientUpdateFixture.h"

namespace {

using namespace Kel::Test::ClientUpdateTesting;
namespace UM = Kel::UpdateManager;
namespace fs = std::filesystem;
using Kel::Test::RecordingWindowLink;
using Kel::Test::TempDir;

// Turns the digest bytes into the lower-case hex text that hashlib's hexdigest prints.
std::string Hex(const Sha1Digest& digest) {
  return Kel::Test::ToHex(std::string(digest.begin(), digest.end()));
}

TEST(FileSha1Test, AgreesWithHashlibAroundTheChunkSize) {
  TempDir dir;
  // The sizes are empty, one byte, and one below, exactly at, and one above 65536, plus three full
  // chunks and 17 more bytes. This covers every edge of a read that goes in 65536-byte pieces.
  // Seeding by size makes every file's content differ.
  const std::vector<size_t> sizes = {0, 1, 65535, 65536, 65537, 3 * 65536 + 17};
  std::vector<std::string> paths;
  for (size_t size : sizes) {
    paths.push_back((dir.Path() / ("f" + std::to_string(size))).string());
    Kel::Test::WriteFileBytes(paths.back(), RandomBytes(size, static_cast<uint32_t>(size)));
  }
  // Python prints one digest per line, in argument order. ASSERT_GE allows extra pieces, such as
  // an empty one after the final newline.
  const std::vector<std::string> expected = Kel::Test::Split(
      Kel::Test::RunPython("import hashlib, sys\n"
                           "for p in sys.argv[1:]: print(hashlib.sha1(open(p, 'rb').read()).hexdigest())\n",
                           paths),
      '\n');
  ASSERT_GE(expected.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(Hex(UM::FileSha1(paths[i])), expected[i]) << sizes[i] << " bytes";
  }
}

TEST(FileSha1Test, UnreadableFileIsAnInternalFailure) {
  TempDir dir;
  fs::create_directories(dir.Path() / "folder");
  // Both a missing path and a folder must throw UpdateException with kResultInternal. Returning
  // normally counts as a failure.
  for (const fs::path& path : {dir.Path() / "missing.bin", dir.Path() / "folder"}) {
    try {
      UM::FileSha1(path.string());
      ADD_FAILURE() << path << " hashed";
    } catch (const UM::UpdateException& e) {
      EXPECT_EQ(e.GetCode(), UM::kResultInternal);
    }
  }
}

class ClientUpdateTest : public ClientUpdateFixture {};


TEST_F(ClientUpdateTest, ComparisonKeepsExactlyTheFilesThatDiffer) {
  const std::string same = RandomBytes(70000, 1);
  const std::string changed = RandomBytes(5000, 2);
  std::string sameSize = changed;
  // Flipping one bit at offset 4000 keeps the size at 5000 bytes but changes the digest. Only
  // hashing can find this change.
  sameSize[4000] = static_cast<char>(sameSize[4000] ^ 0x01);
  struct Case {
    std::string path;       // in the release, "/" separated
    std::string onDisk;     // where the installed copy lies; "" none
    std::string installed;  // its bytes
    bool changed;
    bool missing;
  };
  const std::vector<Case> cases = {
      {"same.bin", "same.bin", same, false, false},
      {"data/same_in_folder.dat", "data/same_in_folder.dat", same, false, false},
      {"other_size.bin", "other_size.bin", changed.substr(1), true, false},
      {"same_size.bin", "same_size.bin", sameSize, true, false},
      {"missing.bin", "", "", true, true},
      {"new_folder/missing.txt", "", "", true, true},
      {"Case/Mixed.dat", "case/MIXED.dat", same, false, false},
      {"empty.txt", "empty.txt", "", false, false},
      {"folder_in_place.bin", "folder_in_place.bin/x", "x", true, false},
      {"blocked/inner.bin", "", "", true, true},  // "blocked" is a file on disk
  };
  for (const Case& c : cases) {
    // Release bytes are empty for the "empty" path, `changed` for files that are changed but
    // present, and `same` for all others, including the missing ones. Each changed and present
    // case therefore differs from its installed copy: other_size by length (5000 against 4999
    // bytes), same_size by one bit, and folder_in_place by being a folder.
    Release(c.path, c.path.find("empty") != std::string::npos ? std::string()
                    : c.changed && !c.missing                ? changed
                                                             : same);
    if (!c.onDisk.empty()) Install(c.onDisk, c.installed);
  }
  // An installed file that is not listed must not show up among the changes. "blocked" is a file,
  // so "blocked/inner.bin" cannot exist and counts as missing.
  Install("not_listed.bin", "extra");
  Install("blocked", "a file where a folder belongs");
  Serve({"/good"});
  const FileList list = ParseServed();
  // not_listed.bin is only installed, so the list has exactly one entry per case.
  ASSERT_EQ(list.entries.size(), cases.size());

  UM::UpdateRun run;
  run.progress = std::make_shared<Kel::DownloadProgress>();
  // The total starts at kFetchProgress, as though the list fetch had already been counted. The
  // checks below build on this.
  run.progress->SetTotal(UM::kFetchProgress);
  run.clientFolder = client_.Str();
  const FileList changes = UM::CompareFileList(list, run);

  // Keys use "\" because the list stores its paths that way. Only changed cases are expected, each
  // with its missing flag.
  std::map<std::string, bool> expected;  // listed path -> missing
  for (const Case& c : cases) {
    std::string listed = c.path;
    std::replace(listed.begin(), listed.end(), '/', '\\');
    if (c.changed) expected[listed] = c.missing;
  }
  std::map<std::string, bool> got;
  for (const FileEntry& e : changes.entries) got[e.GetPath()] = e.IsMissing();
  EXPECT_EQ(got, expected);
  // The list's order is kept.
  std::vector<std::string> order;
  for (const FileEntry& e : list.entries) {
    if (expected.count(e.GetPath())) order.push_back(e.GetPath());
  }
  std::vector<std::string> changedOrder;
  for (const FileEntry& e : changes.entries) changedOrder.push_back(e.GetPath());
  EXPECT_EQ(changedOrder, order);
  // None of the changed paths here is the executable name that ContainsOwnExecutable matches.
  EXPECT_FALSE(UM::ContainsOwnExecutable(changes));

  // Fetch + comparison counted; U and S as the update's accounting needs them.
  const uint64_t z = SumEntrySizes(list);
  const uint64_t c = SumEntrySizes(changes);
  EXPECT_EQ(run.updaterShare, 3 * z / 20);
  EXPECT_EQ(run.fileShare, (z - c) / changes.entries.size());
  EXPECT_EQ(run.progress->GetTotal(), UM::kFetchProgress + 3 * z + 3 * z / 20);
  EXPECT_EQ(run.progress->GetDone(), UM::kFetchProgress + z);
}

TEST_F(ClientUpdateTest, AbortedComparisonKeepsNothing) {
  Release("a.bin", "a");
  Serve({"/good"});
  UM::UpdateRun run;
  run.progress = std::make_shared<Kel::DownloadProgress>();
  run.clientFolder = client_.Str();
  // With the abort flag set before the call, the comparison reports no changes at all.
  run.aborted = true;
  EXPECT_TRUE(UM::CompareFileList(ParseServed(), run).entries.empty());
}

TEST_F(ClientUpdateTest, ManyFilesAreReportedInListOrder) {
  // Large files first, so that later, small ones are done long before them.
  struct Case {
    std::string path;
    bool changed;
    bool missing;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 90; ++i) {
    const std::string path = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin";
    // Files 0 to 5 are about 3 MB each, shrinking by 1000 bytes per file, and the rest are 200 +
    // 37·i bytes. Example: i = 10 gives 10 % 7 = 3, so it is missing. i = 5 is changed and present
    // at 385 bytes, with the byte at offset 192 flipped by 0x40.
    const size_t size = i < 6 ? 3000000 - i * 1000 : 200 + i * 37;
    const std::string bytes = RandomBytes(size, 1000 + i);
    Release(path, bytes);
    const bool missing = i % 7 == 3;
    const bool changed = missing || i % 5 == 0;
    if (!missing) {
      std::string installed = bytes;
      if (changed) installed[size / 2] = static_cast<char>(installed[size / 2] ^ 0x40);
      Install(path, installed);
    }
    cases.push_back({path, changed, missing});
  }
  Serve({"/good"});
  const FileList list = ParseServed();
  ASSERT_EQ(list.entries.size(), cases.size());
  // Maps each listed path ("\" separated) to its case, so the expectation can be built in the
  // list's own order.
  std::map<std::string, const Case*> byListed;
  for (const Case& c : cases) {
    std::string listed = c.path;
    std::replace(listed.begin(), listed.end(), '/', '\\');
    byListed[listed] = &c;
  }
  std::vector<std::pair<std::string, bool>> expected;  // listed path, missing
  for (const FileEntry& e : list.entries) {
    if (byListed.at(e.GetPath())->changed) expected.emplace_back(e.GetPath(), byListed.at(e.GetPath())->missing);
  }

  // Three rounds over the same folder check that the order and the progress come out the same on
  // every run, not just once.
  for (int round = 0; round < 3; ++round) {
    UM::UpdateRun run;
    run.progress = std::make_shared<Kel::DownloadProgress>();
    run.progress->SetTotal(UM::kFetchProgress);
    run.clientFolder = client_.Str();
    const FileList changes = UM::CompareFileList(list, run);
    std::vector<std::pair<std::string, bool>> got;
    for (const FileEntry& e : changes.entries) got.emplace_back(e.GetPath(), e.IsMissing());
    EXPECT_EQ(got, expected);
    // Every round adds the size of each listed file, changed or not, to done.
    EXPECT_EQ(run.progress->GetDone(), UM::kFetchProgress + SumEntrySizes(list));
  }
}

TEST_F(ClientUpdateTest, AFileThatCannotBeLookedAtStopsTheComparison) {
  for (int i = 0; i < 40; ++i) Release("f" + std::to_string(i) + ".bin", RandomBytes(50000, 300 + i));
  Release("f2_loop.bin", "x");
  Serve({"/good"});
  for (int i = 0; i < 40; ++i) Install("f" + std::to_string(i) + ".bin", RandomBytes(50000, 300 + i));
  // A link to itself: looking it up fails with neither "not found" error.
  fs::create_symlink("f2_loop.bin", client_.Path() / "f2_loop.bin");
  UM::UpdateRun run;
  run.progress = std::make_shared<Kel::DownloadProgress>();
  run.clientFolder = client_.Str();
  try {
    // Looking up the looping link must end the comparison with kResultInternal, rather than
    // marking the file missing or changed.
    UM::CompareFileList(ParseServed(), run);
    ADD_FAILURE() << "compared";
  } catch (const UM::UpdateException& e) {
    EXPECT_EQ(e.GetCode(), UM::kResultInternal);
  }
}

TEST_F(ClientUpdateTest, APipeWhereAnEmptyFileBelongsIsAChangeNotARead) {
  Release("empty.txt", "");
  Release("next.bin", "next");
  Serve({"/good"});
  Install("next.bin", "next");
  const fs::path pipe = client_.Path() / "empty.txt";
  // The FIFO stands where the list has a zero-byte file. The comparison must report it as changed
  // but not missing, without blocking on an open or read of the pipe.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  UM::UpdateRun run;
  run.progress = std::make_shared<Kel::DownloadProgress>();
  run.clientFolder = client_.Str();
  const FileList list = ParseServed();
  auto compared = std::async(std::launch::async, [&] { return UM::CompareFileList(list, run); });
  if (compared.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the comparison waits on the pipe";
    // A writer that comes and goes ends the read with end-of-file.
    const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  const FileList changes = compared.get();
  ASSERT_EQ(changes.entries.size(), 1u);
  EXPECT_EQ(changes.entries[0].GetPath(), "empty.txt");
  EXPECT_FALSE(changes.entries[0].IsMissing());
}

// Root reads files whatever their permissions say. The thread that calls Drop
// (and every thread it starts after) gives that up until Restore, so that a
// file without read permission is as unreadable to it as to a player.
class ReadOverride {
 public:
  bool Drop() {
    // The header's pid of 0 names the calling thread. capget fills both words of saved_ with that
    // thread's current capability sets.
    if (syscall(SYS_capget, &header_, saved_) != 0) return false;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Both capabilities are below 32, so they live in the first word. Only the effective set is
    // lowered, and the permitted set still allows Restore to raise them again.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // If capget or capset fails, Drop returns false and Restore later does nothing.
    dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
    return dropped_;
  }
  void Restore() {
    if (!dropped_) return;
    EXPECT_EQ(syscall(SYS_capset, &header_, saved_), 0);
    dropped_ = false;
  }

 private:
  // Version 3 of the capability interface uses two data words. That is why saved_ and lowered hold
  // two entries each.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};

TEST_F(ClientUpdateTest, AFileThePlayerCannotReadIsFetchedAgain) {
  const std::string bytes = RandomBytes(6000, 41);
  Release("locked.bin", bytes);
  Release("next.bin", "next");
  Serve({"/good"});
  // The same bytes as listed: only reading them could tell.
  Install("locked.bin", bytes);
  Install("next.bin", "next");
  const fs::path locked = client_.Path() / "locked.bin";
  // The installed copy has the listed bytes, but no one holds any permission on it.
  fs::permissions(locked, fs::perms::none);
  ReadOverride override;
  bool unreadable = false;
  // Capabilities belong to each thread, so they are lowered on the pool that the update runs on.
  // The probe then checks that the file really cannot be opened there.
  pool_.PostAndWait([&] {
    if (!override.Drop()) return;
    const int fd = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    unreadable = fd < 0;
    if (fd >= 0) close(fd);
  });
  std::map<std::string, std::string> downloaded;
  UM::SetInstallStep([&](UM::UpdateRun& run) {
    downloaded = Sha1sumTree(run.folders.download);
    return run.codeCandidate;
  });
  // The update runs only when the file proved unreadable. Otherwise a placeholder code is kept,
  // and the test skips after Restore.
  const uint32_t code = unreadable ? RunUpdate() : UM::kResultInternal;
  // Restore runs before any skip, so the pool thread never stays without its capabilities for
  // later work.
  pool_.PostAndWait([&] { override.Restore(); });
  if (!unreadable) GTEST_SKIP() << "a file without read permission can be read here";

  EXPECT_EQ(code, UM::kResultDone);
  std::map<std::string, std::string> expected;
  for (const auto& [path, digest] : Sha1sumTree(site_.Path() / "good")) {
    // Only the zip of locked.bin should have been fetched, because next.bin matches its listed
    // copy.
    if (path.rfind("client_files/locked_", 0) == 0) expected[path] = digest;
  }
  EXPECT_EQ(expected.size(), 1u);
  EXPECT_EQ(downloaded, expected);
  EXPECT_TRUE(Dialogs().empty());
}

TEST(OwnExecutableTest, OnlyTheExactNameInAnyFolder) {
  // Only the paths matter here, so the sizes and digests are dummies.
  const Sha1Digest zero{};
  struct Case {
    std::string path;
    bool own;
  };
  // A match needs the exact case-sensitive name as the last path part, in any folder. A lower-case
  // or upper-case spelling, an added suffix, or the name used as a folder do not match.
  const std::vector<Case> cases = {{"Trailgate.exe", true},      {"bin32\\Trailgate.exe", true},
                                   {"trailgate.exe", false},     {"bin32\\TRAILGATE.EXE", false},
                                   {"Trailgate.exe.bak", false}, {"Trailgate.exe\\x.txt", false}};
  for (const Case& c : cases) {
    FileList list;
    list.entries.emplace_back("other.dll", 1, 1, zero, zero);
    list.entries.emplace_back(c.path, 1, 1, zero, zero);
    EXPECT_EQ(UM::ContainsOwnExecutable(list), c.own) << c.path;
  }
}

TEST_F(ClientUpdateTest, ChangedFilesAreDownloadedPastAFailingMirror) {
  Release("same.bin", RandomBytes(3000, 3));
  Release("bin32/Trailgate.exe", RandomBytes(9000, 4));
  Release("data/pack.dat", RandomBytes(120000, 5));
  Release("top.txt", "hello");
  Install("same.bin", RandomBytes(3000, 3));
  Install("data/pack.dat", RandomBytes(120000, 6));
  // "/broken" comes first, so every download first fails there and must then succeed on "/good".
  Serve({"/broken", "/good"});

  std::map<std::string, std::string> downloaded;
  fs::path root;
  UM::SetInstallStep([&](UM::UpdateRun& run) {
    root = run.folders.root;
    downloaded = Sha1sumTree(run.folders.download);
    EXPECT_TRUE(fs::is_directory(run.folders.update));
    return run.codeCandidate;
  });
  // bin32\Trailgate.exe is among the changes, which gives kResultDoneRestart rather than
  // kResultDone.
  EXPECT_EQ(RunUpdate(), UM::kResultDoneRestart);

  // The copies are those the server published, byte for byte.
  const std::map<std::string, std::string> published = Sha1sumTree(site_.Path() / "good");
  std::map<std::string, std::string> expected;
  for (const auto& [path, digest] : published) {
    // The zips of every changed or missing file (exe, pack, top) are expected, but not same.bin's.
    if (path.rfind("client_files/", 0) == 0 && path.find("same_") == std::string::npos) expected[path] = digest;
  }
  EXPECT_EQ(expected.size(), 3u);
  EXPECT_EQ(downloaded, expected);
  // The run's root folder sits two levels below temp_, the folder TMPDIR names.
  EXPECT_EQ(root.parent_path().parent_path(), temp_.Path());
  EXPECT_FALSE(fs::exists(root));  // removed once the result was posted
  EXPECT_TRUE(job_->IsFinished());
  EXPECT_TRUE(Dialogs().empty());
  bool triedBroken = false;
  // At least one request went to the failing mirror, so the fallback was really exercised.
  for (const auto& r : server_->Requests()) triedBroken |= r.path.rfind("/broken/", 0) == 0;
  EXPECT_TRUE(triedBroken);
}

TEST_F(ClientUpdateTest, TheDownloadsShareOneConnection) {
  // Thirty files that are all missing, so each one needs its own request.
  for (int i = 0; i < 30; ++i) Release("data/f" + std::to_string(i) + ".bin", RandomBytes(20000 + i, 500 + i));
  Serve({"/good"});
  std::map<std::string, std::string> downloaded;
  UM::SetInstallStep([&](UM::UpdateRun& run) {
    downloaded = Sha1sumTree(run.folders.download);
    return run.codeCandidate;
  });
  EXPECT_EQ(RunUpdate(), UM::kResultDone);
  EXPECT_EQ(downloaded.size(), 30u);
  std::set<int> connections;
  int requests = 0;
  for (const auto& r : server_->Requests()) {
    if (r.path.rfind("/good/client_files/", 0) != 0) continue;
    ++requests;
    connections.insert(r.conn);
  }
  EXPECT_EQ(requests, 30);
  // All file requests carry the same connection id, so every download reused one kept connection.
  EXPECT_EQ(connections.size(), 1u);
}

TEST_F(ClientUpdateTest, AServerThatSpoilsKeptConnectionsCostsNoFailedTry) {
  constexpr int kFiles = 8;
  for (int i = 0; i < kFiles; ++i) Release("data/k" + std::to_string(i) + ".bin", RandomBytes(3000 + i, 700 + i));
  const fs::path rules = site_.Path() / "rules.txt";
  // A failed try would go on to the second mirror, a copy of the first.
  Serve({"/good", "/spare"}, {"--rules", rules.string()});
  // The spare is copied after publishing, so it serves the same files. Any request to it shows
  // that a try on "/good" counted as failed.
  fs::copy(site_.Path() / "good", site_.Path() / "spare", fs::copy_options::recursive);
  std::map<std::string, std::string> expected;
  for (const auto& [path, digest] : Sha1sumTree(site_.Path() / "good")) {
    if (path.rfind("client_files/", 0) == 0) expected[path] = digest;
  }
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFiles));
  std::map<std::string, std::string> downloaded;
  UM::SetInstallStep([&](UM::UpdateRun& run) {
    downloaded = Sha1sumTree(run.folders.download);
    return run.codeCandidate;
  });
  for (const char* fault : {"trail:7", "trail:7:20", "reused:truncate:100", "reused:reset:100"}) {
    SCOPED_TRACE(fault);
    // Each rule applies one fault to every zip request on /good, for the next run only.
    Kel::Test::WriteFileBytes(rules, std::string("/good/client_files/* ") + fault + "\n");
    const size_t before = server_->Requests().size();
    // Each run gets a new job, because the previous job has already finished.
    job_ = std::make_shared<Kel::ThreadJob>();
    downloaded.clear();
    EXPECT_EQ(RunUpdate(), UM::kResultDone);
    EXPECT_EQ(downloaded, expected);
    const auto requests = server_->Requests();
    int files = 0;
    for (size_t r = before; r < requests.size(); ++r) {
      EXPECT_NE(requests[r].path.rfind("/spare/", 0), 0u) << requests[r].path;
      files += requests[r].path.rfind("/good/client_files/", 0) == 0;
    }
    // At most two requests per file: a spoiled request may be sent again once, but no more than
    // that.
    EXPECT_LE(files, 2 * kFiles);
    EXPECT_TRUE(Dialogs().empty());
  }
}

TEST_F(ClientUpdateTest, ResultCodes) {
  struct Case {
    const char* name;
    bool installSame;       // the installation already equals the release
    bool breakList;         // "client_files.xml" missing or unparsable
    std::string listText;   // replaces the list when not empty
    bool allMirrorsBroken;
    uint64_t freeBytes;     // 0: the real figure
    std::vector<int> answers;
    uint32_t expected;
    std::vector<std::string> dialogIds;
    bool purgeFails;
  };
  const std::vector<Case> cases = {
      {"nothing to do", true, false, "", false, 0, {}, UM::kResultDone, {}, false},
      {"stale descriptors not purged", true, false, "", false, 0, {}, UM::kResultAborted, {}, true},
      {"update needed", false, false, "", false, 0, {}, UM::kResultDone, {}, false},
      {"list not served", false, true, "", false, 0, {}, UM::kResultListNotFetched, {}, false},
      {"list not parsed", false, false, "<files>", false, 0, {}, UM::kResultListNotFetched, {}, false},
      {"download failed", false, false, "", true, 0, {}, UM::kResultAborted, {"1117"}, false},
      {"no room, cancelled", false, false, "", false, 1, {}, UM::kResultAborted, {"1262"}, false},
      {"no room, then room", false, false, "", false, 1, {UM::kDialogTryAgain}, UM::kResultDone, {"1262"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folders and the update state are reset between cases. temp_ is not wiped, so the last
    // check also catches folders left by earlier cases.
    Unconfigure();
    server_.reset();
    for (const TempDir* dir : {&release_, &client_, &site_}) {
      fs::remove_all(dir->Path());
      fs::create_directories(dir->Path());
    }
    dialogs_.clear();
    Configure();
    dialogAnswers_ = c.answers;
    const std::string bytes = RandomBytes(40000, 7);
    Release("data/file.bin", bytes);
    // When the installation differs, the copy lacks the first 10 bytes, so the file is changed and
    // its zip must be downloaded.
    Install("data/file.bin", c.installSame ? bytes : bytes.substr(10));
    Serve({c.allMirrorsBroken ? "/broken" : "/good"});
    if (c.breakList) fs::remove(site_.Path() / "upd" / "client_files.xml");
    if (!c.listText.empty()) Kel::Test::WriteFileBytes(site_.Path() / "upd" / "client_files.xml", c.listText);
    if (c.freeBytes != 0) {
      int calls = 0;
      // Captured by value and mutable, the counter makes the first query report 1 byte and every
      // later one ~0ull. So "try again" finds room on the second check, while the default answer
      // kDialogCancel ends with kResultAborted.
      UM::SetFreeDiskSpaceForTesting([calls](const std::string&) mutable -> uint64_t {
        return ++calls == 1 ? 1 : ~0ull;
      });
    }
    // A failing purge step ends even an update with nothing to download as kResultAborted.
    UM::SetPurgeStep([&c](const std::vector<FileEntry>&) { return !c.purgeFails; });
    UM::SetInstallStep([](UM::UpdateRun& run) { return run.codeCandidate; });
    EXPECT_EQ(RunUpdate(), c.expected);
    std::vector<std::string> ids;
    // Only the dialog id, the text before the first "|", is compared.
    for (const std::string& d : Dialogs()) ids.push_back(d.substr(0, d.find('|')));
    EXPECT_EQ(ids, c.dialogIds);
    EXPECT_EQ(UpdateFolders(), 0) << "temporary folder left behind";
  }
}

TEST_F(ClientUpdateTest, NoRoomNamesTheNeedAndTheVolume) {
  const std::string bytes = RandomBytes(40000, 8);
  Release("file.bin", bytes);
  Serve({"/good"});
  // No room on any volume, so the update must stop before downloading.
  UM::SetFreeDiskSpaceForTesting([](const std::string&) -> uint64_t { return 0; });
  EXPECT_EQ(RunUpdate(), UM::kResultAborted);
  const FileList list = ParseServed();
  // One file is needed twice over: once as the zip and once unpacked.
  const uint64_t need = list.entries[0].GetSize() + list.entries[0].GetSizeZip();
  // The mount point as Python finds it.
  std::string mount = Kel::Test::RunPython(
      "import os, sys\np = os.path.realpath(sys.argv[1])\n"
      "while not os.path.ismount(p): p = os.path.dirname(p)\nprint(p)\n",
      {temp_.Str()});
  // Keeps the first line of Python's output. A trailing "/" is added unless the mount is "/"
  // itself, to match the dialog's text.
  mount = mount.substr(0, mount.find('\n'));
  if (mount.back() != '/') mount += '/';
  const auto dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0], "1262|To update, you need an additional " + FormatByteSize(need) + " on " + mount + ".|0");
}

TEST_F(ClientUpdateTest, AbortBeforeTheProcedureRanStillPostsOneResult) {
  Release("file.bin", "x");
  Serve({"/good"});
  Event gate(true);
  // Blocking the pool first keeps the update's procedure from running until after
  // StopClientUpdate. The gate waits at most 10 seconds.
  pool_.Post([&gate] { gate.TimedWait(KelDuration(10, KelTimePrecision::Second)); });
  RecordingWindowLink link;
  UM::StartClientUpdate(job_);
  UM::StopClientUpdate();
  EXPECT_TRUE(UM::IsClientUpdateAborted());
  gate.Set();
  ASSERT_TRUE(link.WaitFor(1));
  pool_.PostAndWait([] {});
  ASSERT_EQ(link.Messages().size(), 1u);
  EXPECT_EQ(link.Messages()[0].wParam, UM::kResultAborted);
  EXPECT_EQ(UM::GetCurrentOperation(), UM::kOperationNone);
  // Not even the list was requested, so the abort took effect before any work.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ClientUpdateTest, AbortDuringTheDownloadsPostsOneResult) {
  Release("a.bin", RandomBytes(50000, 9));
  Release("b.bin", RandomBytes(50000, 10));
  // The first copy's server stays silent long enough for the abort to land.
  Serve({"/good"}, {"--fault", "/good/client_files/a_*=stall_before:5"});
  UM::SetInstallStep([](UM::UpdateRun&) -> uint32_t {
    ADD_FAILURE() << "installed after an abort";
    return UM::kResultDone;
  });
  RecordingWindowLink link;
  UM::StartClientUpdate(job_);
  bool asked = false;
  // Polls up to 1000 times, every 10 ms, until a request for a_ reaches the server. Only then is
  // the update stopped mid-download.
  for (int i = 0; i < 1000 && !asked; ++i) {
    for (const auto& r : server_->Requests()) asked |= r.path.find("/a_") != std::string::npos;
    if (!asked) Kel::Sys::SleepMilliseconds(10);
  }
  ASSERT_TRUE(asked);
  UM::StopClientUpdate();
  ASSERT_TRUE(link.WaitFor(1));
  pool_.PostAndWait([] {});
  ASSERT_EQ(link.Messages().size(), 1u);
  EXPECT_EQ(link.Messages()[0].wParam, UM::kResultAborted);
  // The abort stopped the downloads before b.bin was requested.
  for (const auto& r : server_->Requests()) EXPECT_EQ(r.path.find("/b_"), std::string::npos) << r.path;
  EXPECT_EQ(UpdateFolders(), 0);
  EXPECT_TRUE(Dialogs().empty());
}

TEST_F(ClientUpdateTest, TwoFailingDownloadsShowOneDialog) {
  Release("first.bin", RandomBytes(1000, 11));
  Release("second.bin", RandomBytes(1000, 12));
  Serve({"/broken"});
  EXPECT_EQ(RunUpdate(), UM::kResultAborted);
  const auto dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  // The one dialog names the first file, and its flags end the recorded text as "|1".
  EXPECT_EQ(dialogs[0].rfind("1117|Failed downloading: first.bin", 0), 0u) << dialogs[0];
  EXPECT_EQ(dialogs[0].substr(dialogs[0].size() - 2), "|1");
  // The first failure ends the downloads, so the second file is never requested.
  for (const auto& r : server_->Requests()) EXPECT_EQ(r.path.find("/second_"), std::string::npos) << r.path;
}

TEST_F(ClientUpdateTest, NoDownloadServerEndsAsAFailedDownload) {
  Release("file.bin", "new");
  // An empty server list ends as kResultDownloadFailed, unlike a listed mirror that fails, which
  // ends as kResultAborted.
  Serve({});
  EXPECT_EQ(RunUpdate(), UM::kResultDownloadFailed);
  EXPECT_EQ(UpdateFolders(), 0);
}

TEST_F(ClientUpdateTest, AnUnusableListAddressIsAListNotFetched) {
  Release("file.bin", "new");
  Serve({"/good"});
  // An option override that is not an address makes the list fetch fail before anything else.
  ApplyOptionOverrides({"web.update.list=not a url"});
  EXPECT_EQ(RunUpdate(), UM::kResultListNotFetched);
}

TEST_F(ClientUpdateTest, AFinishedUpdateFillsItsProgress) {
  const std::string bytes = RandomBytes(5000, 13);
  Release("file.bin", bytes);
  Install("file.bin", bytes);
  Serve({"/good"});
  // Nothing differs, yet the finished run's progress shows done equal to total.
  EXPECT_EQ(RunUpdate(), UM::kResultDone);
  const auto progress = BackgroundStatus::GetProgress();
  ASSERT_NE(progress, nullptr);
  EXPECT_GT(progress->GetTotal(), UM::kFetchProgress);
  EXPECT_EQ(progress->GetDone(), progress->GetTotal());
}

TEST_F(ClientUpdateTest, OnTwoVolumesTheClientsVolumeNeedsOnlyWhatGrows) {
  // /dev/shm is a volume of its own on most systems; without one there is
  // nothing to show here.
  const fs::path shm = "/dev/shm";
  std::error_code error;
  const fs::path tempOnShm = shm / ("client-update-test-" + std::to_string(::getpid()));
  if (!fs::create_directories(tempOnShm, error) || error) GTEST_SKIP() << "no /dev/shm";
  // Removes the /dev/shm folder on every way out of the test, skips included.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{tempOnShm};
  auto mountOf = [](const fs::path& path) {
    std::string mount = Kel::Test::RunPython(
        "import os, sys\np = os.path.realpath(sys.argv[1])\n"
        "while not os.path.ismount(p): p = os.path.dirname(p)\nprint(p)\n",
        {path.string()});
    mount = mount.substr(0, mount.find('\n'));
    return mount.back() == '/' ? mount : mount + "/";
  };
  const std::string tempVolume = mountOf(tempOnShm);
  const std::string clientVolume = mountOf(client_.Path());
  if (tempVolume == clientVolume) {
    GTEST_SKIP() << "/dev/shm shares the client's volume";
  }
  Release("grows.bin", RandomBytes(40000, 21));
  Release("new.bin", RandomBytes(5000, 22));
  Release("shrinks.bin", RandomBytes(20000, 23));
  Install("grows.bin", RandomBytes(30000, 24));
  Install("shrinks.bin", RandomBytes(50000, 25));
  Serve({"/good"});
  // The update's temporary folders now go to /dev/shm. The free-space hook reports unlimited room
  // there and none anywhere else.
  Kel::Test::ScopedEnv tmpdir("TMPDIR", tempOnShm.string());
  UM::SetFreeDiskSpaceForTesting([tempOnShm](const std::string& path) -> uint64_t {
    return path.rfind(tempOnShm.string(), 0) == 0 ? ~0ull : 0;
  });
  EXPECT_EQ(RunUpdate(), UM::kResultAborted);
  // Every listed file changes, so the temporary volume needs the zip plus the unpacked size of all
  // three.
  uint64_t tempNeed = 0;
  for (const FileEntry& e : ParseServed().entries) tempNeed += e.GetSize() + e.GetSizeZip();
  const auto dialogs = Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  // The client volume needs only the growth: grows.bin by 40000 − 30000 = 10000 and new.bin by
  // 5000. shrinks.bin goes from 50000 to 20000 and adds nothing.
  EXPECT_EQ(dialogs[0], "1262|To update, you need an additional " + FormatByteSize(tempNeed) + " on " + tempVolume +
                            " and " + FormatByteSize(10000 + 5000) + " on " + clientVolume + ".|0");
  for (const auto& item : fs::directory_iterator(tempOnShm)) {
    EXPECT_EQ(item.path().string().find("QU_Update"), std::string::npos) << item.path();
  }
}

TEST_F(ClientUpdateTest, AnExceptionOutOfADownloadIsAnInternalFailure) {
  Release("first.bin", RandomBytes(1000, 31));
  Release("second.bin", RandomBytes(1000, 32));
  Serve({"/broken"});
  // The error dialog fails inside the download job; the pool would drop the
  // exception and the update would never end.
  UM::SetErrorDialogHandler([](uint32_t, const std::string&, uint32_t) -> int { throw Kel::Exception("gone"); });
  EXPECT_EQ(RunUpdate(), UM::kResultInternal);
  EXPECT_EQ(UpdateFolders(), 0);
  for (const auto& r : server_->Requests()) EXPECT_EQ(r.path.find("/second_"), std::string::npos) << r.path;
}

// Update folders that launchers left behind: the next update removes those
// whose launcher is gone, and only those. Holders are real processes (the
// test helper), killed with SIGKILL where the case says so.
TEST_F(ClientUpdateTest, TheNextUpdateRemovesAbandonedUpdateFoldersOnly) {
  Release("same.bin", "same");
  Install("same.bin", "same");
  Serve({"/good"});
  enum Kind { kLauncher, kLauncherKilled, kLauncherKilledUpdaterReading, kByHand, kLink, kFile };
  struct Case {
    const char* label;
    Kind kind;
    const char* name;  // for the kinds made by hand
    bool removed;
  } cases[] = {
      {"launcher still updating", kLauncher, "", false},
      {"launcher killed", kLauncherKilled, "", true},
      {"launcher killed, its updater still copying", kLauncherKilledUpdaterReading, "", false},
      {"left without a lock", kByHand, "0123-4567-89ab-cdef-QU_Update", true},
      {"upper-case digits", kByHand, "0123-4567-89AB-CDEF-QU_Update", false},
      {"another suffix", kByHand, "0123-4567-89ab-cdef-QU_Update.keep", false},
      {"short name", kByHand, "abcd-QU_Update", false},
      {"link to a folder elsewhere", kLink, "1111-2222-3333-4444-QU_Update", false},
      {"a file", kFile, "5555-6666-7777-8888-QU_Update", false},
  };
  const fs::path elsewhere = client_.Path() / "elsewhere";
  WriteFile(elsewhere / "keep.bin", "keep");
  // Holds each helper process and whether it still has to be reaped, so every helper is killed and
  // waited for by the end.
  std::map<pid_t, bool> holders;  // pid -> still to be reaped
  std::vector<fs::path> folders;
  // Starts the helper with `args` and waits up to 10 seconds, in 10 ms steps, for the marker file
  // that shows it is ready.
  auto start = [&](const std::vector<std::string>& args, const fs::path& marker) {
    const pid_t pid = Kel::Sys::StartProcess(Kel::Test::HelperPath(), args);
    EXPECT_GT(pid, 0);
    if (pid > 0) holders[pid] = true;
    for (int i = 0; i < 1000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(marker)) << args[0] << " did not start";
    return pid;
  };
  // SIGKILL leaves no chance to clean up, just as a crashed launcher would. The child is then
  // waited for and marked as reaped.
  auto killAndReap = [&holders](pid_t pid) {
    kill(pid, SIGKILL);
    uint32_t code = 0;
    EXPECT_EQ(Kel::Sys::WaitForChild(pid, 30000, &code), Kel::Sys::ChildWait::Ended);
    holders[pid] = false;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path marker = client_.Path() / ("marker" + std::to_string(i));
    fs::path folder = temp_.Path() / c.name;
    switch (c.kind) {
      case kLauncher:
      case kLauncherKilled:
      case kLauncherKilledUpdaterReading: {
        const pid_t launcher = start({"update_folder_hold", marker.string()}, marker);
        // The helper writes the path of the update folder it made into the marker.
        folder = StripTrailingSlash(Kel::Test::ReadFileBytes(marker));
        WriteFile(folder / "download" / "big.zip", RandomBytes(100000, 3));
        if (c.kind == kLauncherKilledUpdaterReading) {
          // A second helper holds a lock on the folder's update subfolder. That folder must then
          // survive even after its launcher is killed.
          start({"folder_lock_hold", (folder / "update").string(), marker.string() + "u"}, marker.string() + "u");
        }
        if (c.kind != kLauncher) killAndReap(launcher);
        break;
      }
      case kByHand:
        WriteFile(folder / "update" / "x.bin", "x");
        break;
      case kLink:
        fs::create_directory_symlink(elsewhere, folder);
        break;
      case kFile:
        WriteFile(folder, "file");
        break;
    }
    folders.push_back(folder);
  }
  // Eight entries match the suffix: the three made by helpers, and every hand-made one except the
  // ".keep" name.
  ASSERT_EQ(UpdateFolders(), 8);  // the short name is no update folder

  EXPECT_EQ(RunUpdate(), UM::kResultDone);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    // symlink_status looks at the entry itself, so a kept link counts as present whatever it
    // points to.
    EXPECT_EQ(fs::exists(fs::symlink_status(folders[i])), !cases[i].removed);
  }
  // The link was removed or left alone without the update following it into the folder it points
  // to.
  EXPECT_EQ(Kel::Test::ReadFileBytes(elsewhere / "keep.bin"), "keep");
  // The running launcher's folder is kept with its contents.
  EXPECT_TRUE(fs::exists(folders[0] / "download" / "big.zip"));
  // Iterates a copy of holders, because killAndReap writes to holders.
  for (const auto& [pid, running] : std::map<pid_t, bool>(holders)) {
    if (running) killAndReap(pid);
  }
}

}  // namespace
