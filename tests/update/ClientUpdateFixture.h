// ClientUpdateFixture.h: an update server on loopback publishing a release
// that Python built (zips by zipfile, digests by hashlib), a client folder,
// a temporary folder, the update's own pool, and recorded error dialogs.
#pragma once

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
#include "update/BackgroundStatus.h"
#include "update/MainWindowLink.h"
#include "update/ThreadJob.h"
#include "update/UpdateException.h"
#include "update/UpdateManager.h"
#include "update/ClientUpdate.h"

namespace Kel::Test::ClientUpdateTesting {

namespace UM = Kel::UpdateManager;
namespace fs = std::filesystem;
using Kel::Test::LocalHttpServer;
using Kel::Test::RecordingWindowLink;
using Kel::Test::TempDir;

using Kel::Test::RandomBytes;

// Creates any missing parent folders first, so nested paths such as "data/pack.dat" can be written
// straight into an empty temporary folder.
inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  Kel::Test::WriteFileBytes(path, bytes);
}

// Builds what an update server publishes for the files below `release`: the
// zip copies under `out`/client_files and `out`/client_files.xml, paths with
// "\" in the list. Everything is computed by Python's standard library.
inline void PublishRelease(const fs::path& release, const fs::path& out) {
  // The walk sorts folder and file names, so the list order is the same on every run. Each file
  // becomes client_files/<parent>/<stem>_<sha1>.zip, holding one member with the file's own name,
  // and one row with the sha1 and size of both the raw and the zipped bytes. For example,
  // "data/pack.dat" with digest D becomes client_files/data/pack_D.zip and is listed as
  // "data\pack.dat". The version and crc attributes are fixed.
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
inline std::map<std::string, std::string> Sha1sumTree(const fs::path& folder) {
  // Keys are paths relative to `folder` in "/" form, such as "client_files/data/pack_D.zip".
  // Values are the first 40 characters of sha1sum's output, which is the hex digest before the
  // file name. A folder that does not exist gives an empty map, so a download folder that was
  // never made equals an empty expectation.
  std::map<std::string, std::string> digests;
  if (!fs::exists(folder)) return digests;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    const auto result = Kel::Test::RunProgram({"sha1sum", item.path().string()});
    digests[fs::relative(item.path(), folder).generic_string()] = result.out.substr(0, 40);
  }
  return digests;
}

inline std::string Tree(const fs::path& root) { return Kel::Test::TreeDigest(root); }

// An update server on loopback with a published release, and a client folder.
class ClientUpdateFixture : public ::testing::Test {
 protected:
  // ResultCodes calls Unconfigure and Configure itself between cases, so that one fixture gives
  // every case a fresh update state.
  void SetUp() override { Configure(); }
  void TearDown() override {
    // The pool is stopped before the update state is reset, so no job posted by an update can
    // still run against the reset state.
    pool_.Stop(0xFFFFFFFF);
    Unconfigure();
  }

  void Configure() {
    SetSiteNameForTesting("pro01");
    // A fresh option store drops overrides such as web.update.url that an earlier test applied.
    ReplaceOptionStore(std::make_unique<OptionStore>());
    Kel::DownloadManager::ResetForTesting();
    UM::ResetClientUpdateForTesting();
    UM::ResetForTesting();
    // Points the update at this fixture's pool and client folder, and sets the result and retry
    // pauses to 1 so that runs do not wait long.
    UM::SetThreadPoolForTesting(&pool_);
    UM::SetClientFolderForTesting(client_.Str());
    UM::SetResultPauseForTesting(1);
    Kel::KelDownloadJob::SetRetryPauseForTesting(1);
    // Called from the update's pool thread while the test may read Dialogs(), hence the mutex.
    // Each dialog is stored as "id|text|flags". Answers are taken from dialogAnswers_ in order,
    // and kDialogCancel is given once they run out.
    UM::SetErrorDialogHandler([this](uint32_t id, const std::string& text, uint32_t flags) {
      std::lock_guard<std::mutex> guard(mutex_);
      dialogs_.push_back(std::to_string(id) + "|" + text + "|" + std::to_string(flags));
      return dialogAnswers_.empty() ? UM::kDialogCancel : NextAnswer();
    });
    // Every message box answers OK at once, so no test blocks on one. The previous handler is kept
    // for Unconfigure to put back.
    previousBox_ = Kel::Sys::SetMessageBoxHandler(
        [](const std::string&, const std::string&, uint32_t) { return Kel::Sys::kMessageBoxIdOk; });
  }
  void Unconfigure() {
    UM::ResetClientUpdateForTesting();
    BackgroundStatus::ResetForTesting();
    UM::ResetForTesting();
    Kel::DownloadManager::ResetForTesting();
    Kel::KelDownloadJob::SetRetryPauseForTesting(0);
    Kel::Sys::SetMessageBoxHandler(previousBox_);
    ReplaceOptionStore(std::make_unique<OptionStore>());
  }

  // Answers are used first in, first out. The caller checks that the list is not empty first.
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
    // The whole release is published under /good, but only the list is copied to /upd. The list is
    // therefore fetched from /upd and the zips only through the mirrors. A mirror such as
    // "/broken" names a folder that does not exist under site_, so every request to it fails. With
    // no mirrors the XML is just "<downloadServers></downloadServers>".
    PublishRelease(release_.Path(), site_.Path() / "good");
    fs::create_directories(site_.Path() / "upd");
    fs::copy_file(site_.Path() / "good" / "client_files.xml", site_.Path() / "upd" / "client_files.xml");
    server_ = std::make_unique<LocalHttpServer>(site_.Path(), flags);
    std::string xml = "<downloadServers>";
    for (const std::string& mirror : mirrors) xml += "<downloadServer>" + server_->Url(mirror) + "</downloadServer>";
    xml += "</downloadServers>";
    Kel::Test::WriteFileBytes(site_.Path() / "upd" / "download_servers.xml", xml);
    // Points the update's list address at /upd on this server.
    ApplyOptionOverrides({"web.update.url=" + server_->Url("/upd")});
  }

  FileList ParseServed() {
    // Reads the very file the server sends, so tests compare against what the update itself
    // parses.
    return (ParseFileList(Kel::Test::ReadFileBytes(site_.Path() / "upd" / "client_files.xml")));
  }

  // Runs a whole update and returns the one result code it posted.
  uint32_t RunUpdate() {
    // The link is created before the start, so the result message is recorded however fast the
    // update runs.
    RecordingWindowLink link;
    UM::StartClientUpdate(job_);
    EXPECT_TRUE(link.WaitFor(1));
    pool_.PostAndWait([] {});  // whatever the update queued has run
    const auto messages = link.Messages();
    EXPECT_EQ(messages.size(), 1u);
    // The EXPECT above has already failed here. The returned value only stops the caller from
    // reading a message that is not there.
    if (messages.empty()) return 99;
    EXPECT_EQ(messages[0].message, Kel::kMsgClientUpdateResult);
    EXPECT_EQ(UM::GetCurrentOperation(), UM::kOperationNone);
    return static_cast<uint32_t>(messages[0].wParam);
  }

  // Update folders in the temporary folder (test servers keep theirs there too).
  int UpdateFolders() const {
    // Counts every entry, whether folder, file or link, whose name is longer than nine characters
    // and ends in "QU_Update". For example, "abcd-QU_Update" counts and
    // "0123-4567-89ab-cdef-QU_Update.keep" does not.
    int count = 0;
    for (const auto& item : fs::directory_iterator(temp_.Path())) {
      const std::string name = item.path().filename().string();
      count += name.size() > 9 && name.substr(name.size() - 9) == "QU_Update";
    }
    return count;
  }

  std::vector<std::string> Dialogs() {
    // Returns a copy under the lock, so the caller can iterate while the pool may still add
    // dialogs.
    std::lock_guard<std::mutex> guard(mutex_);
    return dialogs_;
  }

  TempDir release_;
  TempDir site_;
  TempDir client_;
  TempDir temp_;
  // Members are built in declaration order, so temp_ exists before TMPDIR points at it. Temporary
  // folders made during a run therefore land in temp_.
  Kel::Test::ScopedEnv tmpdir_{"TMPDIR", temp_.Str()};
  KelThreadPool pool_{"", 1, 5};
  // Tests that run several updates replace job_ before each run.
  std::shared_ptr<Kel::ThreadJob> job_ = std::make_shared<Kel::ThreadJob>();
  std::unique_ptr<LocalHttpServer> server_;
  std::mutex mutex_;
  std::vector<std::string> dialogs_;
  std::vector<int> dialogAnswers_;
  Kel::Sys::MessageBoxHandler previousBox_;
};

}  // namespace Kel::Test::ClientUpdateTesting
