// The client update's first half: file digests against Python's hashlib, the
// comparison of a temporary installation with a list that Python made from a
// release folder (zips by zipfile, digests by hashlib), the download of the
// changed files from a local server with one mirror failing (the copies
// checked by sha1sum), and the result code of every way an update ends.
#include "update/ClientUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "core/FilesAndPaths.h"
#include "core/KelThreadPool.h"
#include "net/DownloadManager.h"
#include "net/KelDownloadJob.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "core/Event.h"
#include "core/TextUtils.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/update/RecordingWindowLink.h"
#include "update/MainWindowLink.h"
#include "update/ThreadJob.h"
#include "update/UpdateException.h"
#include "update/UpdateManager.h"

namespace {

namespace UM = Kel::UpdateManager;
namespace fs = std::filesystem;
using Kel::Test::LocalHttpServer;
using Kel::Test::RecordingWindowLink;
using Kel::Test::TempDir;

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  Kel::Test::WriteFileBytes(path, bytes);
}

// Builds what an update server publishes for the files below `release`: the
// zip copies under `out`/client_files and `out`/client_files.xml, paths with
// "\" in the list. Everything is computed by Python's standard library.
void PublishRelease(const fs::path& release, const fs::path& out) {
  Kel::Test::RunPython(R"(
import hashlib, os, sys, zipfile
release, out = sys.argv[1], sys.argv[2]
rows = []
for folder, dirs, files in os.walk(release):
    dirs.sort()
    for name in sorted(files):
        full = os.path.join(folder, name)
        rel = os.path.relpath(full, release)
        data = open(full, 'rb').read()
        sha = hashlib.sha1(data).hexdigest()
        parent, base = os.path.split(rel)
        stem = os.path.splitext(base)[0]
        zdir = os.path.join(out, 'client_files', parent)
        os.makedirs(zdir, exist_ok=True)
        zpath = os.path.join(zdir, stem + '_' + sha + '.zip')
        with zipfile.ZipFile(zpath, 'w', zipfile.ZIP_DEFLATED) as z:
            z.writestr(base, data)
        zdata = open(zpath, 'rb').read()
        rows.append('<file path="%s" sha1="%s" sha1_zip="%s" size="%d" size_zip="%d"/>' % (
            rel.replace('/', '\\'), sha, hashlib.sha1(zdata).hexdigest(), len(data), len(zdata)))
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, 'client_files.xml'), 'w') as f:
    f.write('<files version="1.2.3.4" client_crc="0" client_crc64="0">' + ''.join(rows) + '</files>')
)",
                       {release.string(), out.string()});
}

// File name -> sha1sum's digest, for every file below `folder`.
std::map<std::string, std::string> Sha1sumTree(const fs::path& folder) {
  std::map<std::string, std::string> digests;
  if (!fs::exists(folder)) return digests;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    const auto result = Kel::Test::RunProgram({"sha1sum", item.path().string()});
    digests[fs::relative(item.path(), folder).generic_string()] = result.out.substr(0, 40);
  }
  return digests;
}

std::string Hex(const Sha1Digest& digest) {
  return Kel::Test::ToHex(std::string(digest.begin(), digest.end()));
}

TEST(FileSha1Test, AgreesWithHashlibAroundTheChunkSize) {
  TempDir dir;
  const std::vector<size_t> sizes = {0, 1, 65535, 65536, 65537, 3 * 65536 + 17};
  std::vector<std::string> paths;
  for (size_t size : sizes) {
    paths.push_back((dir.Path() / ("f" + std::to_string(size))).string());
    Kel::Test::WriteFileBytes(paths.back(), RandomBytes(size, static_cast<uint32_t>(size)));
  }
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
  for (const fs::path& path : {dir.Path() / "missing.bin", dir.Path() / "folder"}) {
    try {
      UM::FileSha1(path.string());
      ADD_FAILURE() << path << " hashed";
    } catch (const UM::UpdateException& e) {
      EXPECT_EQ(e.GetCode(), UM::kResultInternal);
    }
  }
}

// An update server on loopback with a published release, and a client folder.
class ClientUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure(); }
  void TearDown() override {
    pool_.Stop(0xFFFFFFFF);
    Unconfigure();
  }

  void Configure() {
    SetSiteNameForTesting("pro01");
    ReplaceOptionStore(std::make_unique<OptionStore>());
    Kel::DownloadManager::ResetForTesting();
    UM::ResetClientUpdateForTesting();
    UM::ResetForTesting();
    UM::SetThreadPoolForTesting(&pool_);
    UM::SetClientFolderForTesting(client_.Str());
    UM::SetResultPauseForTesting(1);
    Kel::KelDownloadJob::SetRetryPauseForTesting(1);
    UM::SetErrorDialogHandler([this](uint32_t id, const std::string& text, uint32_t flags) {
      std::lock_guard<std::mutex> guard(mutex_);
      dialogs_.push_back(std::to_string(id) + "|" + text + "|" + std::to_string(flags));
      return dialogAnswers_.empty() ? UM::kDialogCancel : NextAnswer();
    });
    previousBox_ = Kel::Sys::SetMessageBoxHandler(
        [](const std::string&, const std::string&, uint32_t) { return Kel::Sys::kMessageBoxIdOk; });
  }
  void Unconfigure() {
    UM::ResetClientUpdateForTesting();
    UM::ResetForTesting();
    Kel::DownloadManager::ResetForTesting();
    Kel::KelDownloadJob::SetRetryPauseForTesting(0);
    Kel::Sys::SetMessageBoxHandler(previousBox_);
    ReplaceOptionStore(std::make_unique<OptionStore>());
  }

  int NextAnswer() {
    const int answer = dialogAnswers_.front();
    dialogAnswers_.erase(dialogAnswers_.begin());
    return answer;
  }

  void Release(const std::string& path, const std::string& bytes) { WriteFile(release_.Path() / path, bytes); }
  void Install(const std::string& path, const std::string& bytes) { WriteFile(client_.Path() / path, bytes); }

  // Publishes the release under /upd on a server whose mirrors are `mirrors`
  // (paths on the same server), and points the options at it.
  void Serve(const std::vector<std::string>& mirrors, const std::vector<std::string>& flags = {}) {
    PublishRelease(release_.Path(), site_.Path() / "good");
    fs::create_directories(site_.Path() / "upd");
    fs::copy_file(site_.Path() / "good" / "client_files.xml", site_.Path() / "upd" / "client_files.xml");
    server_ = std::make_unique<LocalHttpServer>(site_.Path(), flags);
    std::string xml = "<downloadServers>";
    for (const std::string& mirror : mirrors) xml += "<downloadServer>" + server_->Url(mirror) + "</downloadServer>";
    xml += "</downloadServers>";
    Kel::Test::WriteFileBytes(site_.Path() / "upd" / "download_servers.xml", xml);
    ApplyOptionOverrides({"web.update.url=" + server_->Url("/upd")});
  }

  FileList ParseServed() {
    return (ParseFileList(Kel::Test::ReadFileBytes(site_.Path() / "upd" / "client_files.xml")));
  }

  // Runs a whole update and returns the one result code it posted.
  uint32_t RunUpdate() {
    RecordingWindowLink link;
    UM::StartClientUpdate(job_);
    EXPECT_TRUE(link.WaitFor(1));
    pool_.PostAndWait([] {});  // whatever the update queued has run
    const auto messages = link.Messages();
    EXPECT_EQ(messages.size(), 1u);
    if (messages.empty()) return 99;
    EXPECT_EQ(messages[0].message, Kel::kMsgClientUpdateResult);
    EXPECT_EQ(UM::GetCurrentOperation(), UM::kOperationNone);
    return static_cast<uint32_t>(messages[0].wParam);
  }

  // Update folders in the temporary folder (test servers keep theirs there too).
  int UpdateFolders() const {
    int count = 0;
    for (const auto& item : fs::directory_iterator(temp_.Path())) {
      const std::string name = item.path().filename().string();
      count += name.size() > 9 && name.substr(name.size() - 9) == "QU_Update";
    }
    return count;
  }

  std::vector<std::string> Dialogs() {
    std::lock_guard<std::mutex> guard(mutex_);
    return dialogs_;
  }

  TempDir release_;
  TempDir site_;
  TempDir client_;
  TempDir temp_;
  Kel::Test::ScopedEnv tmpdir_{"TMPDIR", temp_.Str()};
  KelThreadPool pool_{"", 1, 5};
  std::shared_ptr<Kel::ThreadJob> job_ = std::make_shared<Kel::ThreadJob>();
  std::unique_ptr<LocalHttpServer> server_;
  std::mutex mutex_;
  std::vector<std::string> dialogs_;
  std::vector<int> dialogAnswers_;
  Kel::Sys::MessageBoxHandler previousBox_;
};

TEST_F(ClientUpdateTest, ComparisonKeepsExactlyTheFilesThatDiffer) {
  const std::string same = RandomBytes(70000, 1);
  const std::string changed = RandomBytes(5000, 2);
  std::string sameSize = changed;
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
  };
  for (const Case& c : cases) {
    Release(c.path, c.path.find("empty") != std::string::npos ? std::string()
                    : c.changed && !c.missing                ? changed
                                                             : same);
    if (!c.onDisk.empty()) Install(c.onDisk, c.installed);
  }
  Install("not_listed.bin", "extra");
  Serve({"/good"});
  const FileList list = ParseServed();
  ASSERT_EQ(list.entries.size(), cases.size());

  UM::UpdateRun run;
  run.progress = std::make_shared<Kel::DownloadProgress>();
  run.progress->SetTotal(UM::kFetchProgress);
  run.clientFolder = client_.Str();
  const FileList changes = UM::CompareFileList(list, run);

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
  run.aborted = true;
  EXPECT_TRUE(UM::CompareFileList(ParseServed(), run).entries.empty());
}

TEST(OwnExecutableTest, OnlyTheExactNameInAnyFolder) {
  const Sha1Digest zero{};
  struct Case {
    std::string path;
    bool own;
  };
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
  Serve({"/broken", "/good"});

  std::map<std::string, std::string> downloaded;
  fs::path root;
  UM::SetInstallStep([&](UM::UpdateRun& run) {
    root = run.folders.root;
    downloaded = Sha1sumTree(run.folders.download);
    EXPECT_TRUE(fs::is_directory(run.folders.update));
    return run.codeCandidate;
  });
  EXPECT_EQ(RunUpdate(), UM::kResultDoneRestart);

  // The copies are those the server published, byte for byte.
  const std::map<std::string, std::string> published = Sha1sumTree(site_.Path() / "good");
  std::map<std::string, std::string> expected;
  for (const auto& [path, digest] : published) {
    if (path.rfind("client_files/", 0) == 0 && path.find("same_") == std::string::npos) expected[path] = digest;
  }
  EXPECT_EQ(expected.size(), 3u);
  EXPECT_EQ(downloaded, expected);
  EXPECT_EQ(root.parent_path().parent_path(), temp_.Path());
  EXPECT_FALSE(fs::exists(root));  // removed once the result was posted
  EXPECT_TRUE(job_->IsFinished());
  EXPECT_TRUE(Dialogs().empty());
  bool triedBroken = false;
  for (const auto& r : server_->Requests()) triedBroken |= r.path.rfind("/broken/", 0) == 0;
  EXPECT_TRUE(triedBroken);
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
    Install("data/file.bin", c.installSame ? bytes : bytes.substr(10));
    Serve({c.allMirrorsBroken ? "/broken" : "/good"});
    if (c.breakList) fs::remove(site_.Path() / "upd" / "client_files.xml");
    if (!c.listText.empty()) Kel::Test::WriteFileBytes(site_.Path() / "upd" / "client_files.xml", c.listText);
    if (c.freeBytes != 0) {
      int calls = 0;
      UM::SetFreeDiskSpaceForTesting([calls](const std::string&) mutable -> uint64_t {
        return ++calls == 1 ? 1 : ~0ull;
      });
    }
    UM::SetPurgeStep([&c](const std::vector<FileEntry>&) { return !c.purgeFails; });
    UM::SetInstallStep([](UM::UpdateRun& run) { return run.codeCandidate; });
    EXPECT_EQ(RunUpdate(), c.expected);
    std::vector<std::string> ids;
    for (const std::string& d : Dialogs()) ids.push_back(d.substr(0, d.find('|')));
    EXPECT_EQ(ids, c.dialogIds);
    EXPECT_EQ(UpdateFolders(), 0) << "temporary folder left behind";
  }
}

TEST_F(ClientUpdateTest, NoRoomNamesTheNeedAndTheVolume) {
  const std::string bytes = RandomBytes(40000, 8);
  Release("file.bin", bytes);
  Serve({"/good"});
  UM::SetFreeDiskSpaceForTesting([](const std::string&) -> uint64_t { return 0; });
  EXPECT_EQ(RunUpdate(), UM::kResultAborted);
  const FileList list = ParseServed();
  const uint64_t need = list.entries[0].GetSize() + list.entries[0].GetSizeZip();
  // The mount point as Python finds it.
  std::string mount = Kel::Test::RunPython(
      "import os, sys\np = os.path.realpath(sys.argv[1])\n"
      "while not os.path.ismount(p): p = os.path.dirname(p)\nprint(p)\n",
      {temp_.Str()});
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
  for (const auto& r : server_->Requests()) EXPECT_EQ(r.path.find("/b_"), std::string::npos) << r.path;
  EXPECT_EQ(UpdateFolders(), 0);
  EXPECT_TRUE(Dialogs().empty());
}

}  // namespace
