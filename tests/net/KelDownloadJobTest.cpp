// The download job against the local test server with several mirrors: the
// accepted file checked with sha1sum and its size, each fault on a first
// mirror with the next one serving, the mirror order and question of a failed
// series, the failure texts (the hash one against Python's hashlib), nothing
// left on disk after failure or abort, abort in a transfer, in a stall and in
// the pause, and exactly one end report on every way out.
#include "net/KelDownloadJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/TextUtils.h"
#include "net/DownloadProgress.h"
#include "net/HttpSessionPool.h"
#include "platform/ThreadLocale.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::KelDownloadJob;
using Kel::DownloadManager::DownloadServer;
using Kel::Test::LocalHttpServer;
namespace fs = std::filesystem;

using Kel::Test::RandomBytes;

// sha1sum prints 40 hex digits and then the file name, so the first 40 characters are the digest.
// It is worked out apart from the job's own hashing.
std::string Sha1Sum(const fs::path& file) { return Kel::Test::RunProgram({"sha1sum", file.string()}).out.substr(0, 40); }

// Records every call in order; answers the failure question from a script
// (then "give up"), and raises the abort flag on request.
class RecordingCallback : public KelDownloadJob::ICallback {
 public:
  // Each run of the job should end with exactly one of these two events, and tests count them to
  // check that.
  void OnJobDone(const KelDownloadJob::Target&, bool failed) override { Add(failed ? "done:failed" : "done:ok"); }
  // Logs "question" and keeps the text before any scripted throw, so a test that throws can still
  // read the message. Each call takes the front of `answers`. An empty script answers false, which
  // is "give up". The retry test shows that true starts a new series.
  bool OnFailed(const KelDownloadJob::Target&, const std::string& message) override {
    Add("question");
    std::lock_guard<std::mutex> lock(mutex_);
    messages.push_back(message);
    // The lock_guard releases mutex_ as the exception unwinds. Add took its own lock earlier and
    // has already released it.
    if (throwOnQuestion) throw std::runtime_error("callback broke");
    if (answers.empty()) return false;
    const bool answer = answers.front();
    // Removing the front keeps the answers in order, one per question.
    answers.erase(answers.begin());
    return answer;
  }
  void SetStatusText(const std::string& text) override { Add("status:" + text); }
  // Only a zero-byte call is logged ("progress:0" is part of the expected opening sequence). Every
  // call feeds both `progress` and `received`.
  void AddProgress(uint64_t bytes) override {
    if (bytes == 0) Add("progress:0");
    progress.Add(bytes);
    received += bytes;
    // With abortAfterBytes at 5000, the first call that brings `received` to 5000 or more raises
    // the flag. IsAborted then reports it. Zero turns this off.
    if (abortAfterBytes != 0 && received >= abortAfterBytes) abort = true;
  }
  // The tests read each "state:1" as the start of one try at a mirror.
  void NotifyState(int state) override { Add("state:" + std::to_string(state)); }
  // Read by the job and written either by AddProgress or by another thread (AbortAfterRequests),
  // hence the atomic.
  bool IsAborted() override { return abort.load(); }

  // Returns a copy taken under the lock, so callers can scan it while logging goes on.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Counts exact matches only. "done:ok" does not match "done:failed".
  int Count(const std::string& event) {
    int n = 0;
    for (const std::string& e : Events()) n += e == event ? 1 : 0;
    return n;
  }

  // Set from the test thread, from AddProgress or from the aborter thread; the job polls it.
  std::atomic<bool> abort{false};
  std::atomic<uint64_t> received{0};
  // Zero means AddProgress never raises the abort flag.
  uint64_t abortAfterBytes = 0;
  // Scripted replies to OnFailed, used front first.
  std::vector<bool> answers;
  // Every failure text, in order. Tests read it directly only after Run has returned.
  std::vector<std::string> messages;
  bool throwOnQuestion = false;
  // A test may set its total first; it then receives every byte count the job reports.
  Kel::DownloadProgress progress;

 private:
  // Every logged event goes through this one locked append, so events from several threads keep a
  // single order.
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Each test builds its own server over `served_` and downloads into `destination_`. Both
// directories are temporary and new for every test.
class KelDownloadJobTest : public ::testing::Test {
 protected:
  // Mirror directories m0 to m4 all hold the same game.zip, so any mirror can serve it.
  static constexpr int kMirrors = 5;

  // Pins the retry pause and the thread locale for every test. TearDown puts both back.
  void SetUp() override {
    KelDownloadJob::SetRetryPauseForTesting(1);
    oldLocale_ = Kel::Sys::GetThreadLocale();
    Kel::Sys::SetThreadLocale(1033);
    // 300 * 1024 + 17 = 307217 random bytes from seed 7, a size that is not a whole number of KiB.
    content_ = RandomBytes(300 * 1024 + 17, 7);
    for (int m = 0; m < kMirrors; ++m) {
      // Lays out m0 to m4 as mirrorN/client_files/bin/game.zip, matching the path in GameTarget.
      fs::create_directories(served_.Path() / ("m" + std::to_string(m)) / "client_files" / "bin");
      Kel::Test::WriteFileBytes(served_.Path() / ("m" + std::to_string(m)) / "client_files" / "bin" / "game.zip",
                                content_);
    }
    // The expected digest comes from the tool, not from the code under test. All mirrors hold
    // identical bytes.
    expectedHex_ = Sha1Sum(served_.Path() / "m0" / "client_files" / "bin" / "game.zip");
  }
  // Sets the pause back to 0 after every test, including the one that raised it to 60000.
  void TearDown() override {
    KelDownloadJob::SetRetryPauseForTesting(0);
    Kel::Sys::SetThreadLocale(oldLocale_);
  }

  // The target path uses backslashes. Other tests show it requested as
  // /m0/client_files/bin/game.zip and stored under client_files/bin, so the job turns them into
  // slashes.
  KelDownloadJob::Target GameTarget() const {
    KelDownloadJob::Target target;
    target.path = "client_files\\bin\\game.zip";
    target.expectedSize = content_.size();
    // 40 hex digits become the 20 bytes of the SHA-1.
    HexDecode(expectedHex_, target.expectedSha1.data(), 20);
    target.displayName = "game.zip";
    return target;
  }

  // Each mirror's base address ends in "/" so the target path can follow it. No credentials are
  // given.
  std::vector<DownloadServer> Mirrors(const LocalHttpServer& server, int count) const {
    std::vector<DownloadServer> mirrors;
    for (int m = 0; m < count; ++m) mirrors.push_back({server.Url("/m" + std::to_string(m) + "/"), "", ""});
    return mirrors;
  }

  // The mirror number of every request to a mirror, in order (a followed
  // redirect goes elsewhere).
  static std::string MirrorOrder(const LocalHttpServer& server) {
    // Keeps only paths that start with "/m" and takes the single character after it. This works
    // because mirror numbers stay below 10. A redirect to /nowhere is left out.
    std::string order;
    for (const auto& r : server.Requests()) {
      if (r.path.rfind("/m", 0) == 0) order += r.path.substr(2, 1);
    }
    return order;
  }

  // Every file below the destination (temporary ones included).
  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> files;
    // Walks everything below the destination, so an unrenamed temporary file would show up here.
    for (const auto& e : fs::recursive_directory_iterator(destination_.Path())) {
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), destination_.Path()).string());
    }
    return files;
  }

  fs::path FinalPath() const { return destination_.Path() / "client_files" / "bin" / "game.zip"; }

  Kel::Test::TempDir served_;
  Kel::Test::TempDir destination_;
  std::string content_;
  std::string expectedHex_;
  uint32_t oldLocale_ = 0;
};

// A "stale" file already sits at the final path, and the download must take its place.
TEST_F(KelDownloadJobTest, AcceptedFileMatchesSha1sumAndReplacesAnOldOne) {
  LocalHttpServer server(served_.Path());
  fs::create_directories(FinalPath().parent_path());
  Kel::Test::WriteFileBytes(FinalPath(), "stale");
  RecordingCallback callback;
  // The last argument true keeps the target's relative folders below the destination.
  KelDownloadJob job(Mirrors(server, 1), GameTarget(), destination_.Str(), &callback, true);
  job.Run();

  EXPECT_EQ(callback.Count("done:ok"), 1);
  EXPECT_EQ(callback.Count("done:failed"), 0);
  EXPECT_EQ(callback.Count("question"), 0);
  EXPECT_EQ(Sha1Sum(FinalPath()), expectedHex_);
  EXPECT_EQ(fs::file_size(FinalPath()), content_.size());
  // Only the final file is left: no temporary copy, and the old content has been replaced.
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{"client_files/bin/game.zip"});
  EXPECT_EQ(callback.received.load(), content_.size());
  const std::vector<std::string> events = callback.Events();
  const std::vector<std::string> start = {"status:game.zip", "state:0", "progress:0", "status:Downloading game.zip",
                                          "state:1"};
  // Needs at least six events, so the first five can be compared and one more can follow them.
  ASSERT_GE(events.size(), start.size() + 1);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5), start);
  EXPECT_EQ(events.back(), "done:ok");

  const auto requests = server.Requests();
  // A clean download takes exactly one request to the first mirror.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/m0/client_files/bin/game.zip");
}

// With the total set to the file size, the bytes reported must add up to exactly 100 percent.
TEST_F(KelDownloadJobTest, ProgressReachesTheTotalOfTheFile) {
  LocalHttpServer server(served_.Path());
  RecordingCallback callback;
  callback.progress.SetTotal(content_.size());
  KelDownloadJob job(Mirrors(server, 1), GameTarget(), destination_.Str(), &callback, true);
  job.Run();
  EXPECT_EQ(callback.progress.GetDone(), content_.size());
  EXPECT_FLOAT_EQ(callback.progress.GetPercent(), 100.0f);
}

// Every fault must cost only the first mirror. The second then serves the same file whole.
TEST_F(KelDownloadJobTest, EachFaultOfTheFirstMirrorFallsThroughToTheNext) {
  const std::vector<std::string> faults = {"status:404", "status:500", "short:10",      "extra:10",
                                           "flip:100",   "truncate:1000", "reset:5000", "hangup",
                                           "garbage",    "auth:a:b",   "redirect:/nowhere"};
  // One server: fault i applies to file i of the first mirror only.
  std::vector<std::string> flags;
  // File ci.zip sits on m0 and m1. Only /m0/ci.zip gets fault i, so one server process covers
  // every case.
  for (size_t i = 0; i < faults.size(); ++i) {
    const std::string name = "c" + std::to_string(i) + ".zip";
    for (const char* mirror : {"m0", "m1"}) Kel::Test::WriteFileBytes(served_.Path() / mirror / name, content_);
    flags.insert(flags.end(), {"--fault", "/m0/" + name + "=" + faults[i]});
  }
  LocalHttpServer server(served_.Path(), flags);
  for (size_t i = 0; i < faults.size(); ++i) {
    SCOPED_TRACE(faults[i]);
    // Requests from earlier cases stay in the server log. Cutting at `before` leaves only this
    // job's requests.
    const size_t before = MirrorOrder(server).size();
    KelDownloadJob::Target target = GameTarget();
    target.path = "c" + std::to_string(i) + ".zip";
    RecordingCallback callback;
    KelDownloadJob job(Mirrors(server, 2), target, destination_.Str(), &callback, true);
    job.Run();
    EXPECT_EQ(callback.Events().back(), "done:ok");
    EXPECT_EQ(callback.Count("question"), 0);
    // Exactly one try at m0, then success at m1, with no retry of m0 and no question asked.
    EXPECT_EQ(MirrorOrder(server).substr(before), "01");
    EXPECT_EQ(Sha1Sum(destination_.Path() / target.path), expectedHex_);
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{target.path});
    // Removed so the next case's FilesLeft sees only its own file.
    fs::remove(destination_.Path() / target.path);
  }
}

// All jobs share one HttpSessionPool, so a connection can outlive the job that opened it.
TEST_F(KelDownloadJobTest, JobsSharingSessionsReuseOneConnectionPastFaults) {
  // Files of the first mirror; some break their transfer, which must cost
  // only that connection: the next files still arrive, and whole.
  const std::vector<std::string> faults = {"", "", "", "reset:5000", "", "extra:10", "", "hangup",
                                           "", "truncate:1000", "", "status:404", "", ""};
  std::vector<std::string> flags;
  for (size_t i = 0; i < faults.size(); ++i) {
    const std::string name = "s" + std::to_string(i) + ".zip";
    for (const char* mirror : {"m0", "m1"}) Kel::Test::WriteFileBytes(served_.Path() / mirror / name, content_);
    // An empty fault string means the file is served whole from m0.
    if (!faults[i].empty()) flags.insert(flags.end(), {"--fault", "/m0/" + name + "=" + faults[i]});
  }
  LocalHttpServer server(served_.Path(), flags);
  auto sessions = std::make_shared<HttpSessionPool>();
  // The clean pass runs the 9 files without faults, that is 14 files minus 5 faulted ones. The
  // second pass runs all 14.
  for (const bool withFaults : {false, true}) {
    SCOPED_TRACE(withFaults ? "with faults" : "clean");
    const size_t before = server.Requests().size();
    for (size_t i = 0; i < faults.size(); ++i) {
      if (!withFaults && !faults[i].empty()) continue;
      KelDownloadJob::Target target = GameTarget();
      target.path = "s" + std::to_string(i) + ".zip";
      RecordingCallback callback;
      KelDownloadJob job(Mirrors(server, 2), target, destination_.Str(), &callback, true);
      job.SetSessionPool(sessions);
      job.Run();
      EXPECT_EQ(callback.Events().back(), "done:ok") << target.path;
      EXPECT_EQ(Sha1Sum(destination_.Path() / target.path), expectedHex_) << target.path;
      fs::remove(destination_.Path() / target.path);
    }
    const auto requests = server.Requests();
    std::set<int> connections;
    // Collects the server's connection ids for this pass only.
    for (size_t r = before; r < requests.size(); ++r) connections.insert(requests[r].conn);
    if (!withFaults) {
      EXPECT_EQ(requests.size() - before, 9u);
      // All nine clean downloads went out on a single kept connection.
      EXPECT_EQ(connections.size(), 1u);
    } else {
      // A broken transfer closes its connection; the rest keep theirs.
      EXPECT_LE(connections.size(), 1u + 2u * 5u);
      // Fewer connections than requests means at least some requests reused a connection.
      EXPECT_LT(connections.size(), requests.size() - before);
    }
  }
  // Clearing the shared pool at the end closes whatever sessions it still holds.
  sessions->Clear();
}

// A request that breaks on a reused connection must be sent again at once on a fresh one. This
// counts within the same try, not as a move to the next mirror.
TEST_F(KelDownloadJobTest, ABreakOnAKeptConnectionIsTriedAgainAtOnceOnANewOne) {
  // Each fault breaks requests that go out on a connection kept from an
  // earlier one; the first mirror serves them whole on a new connection.
  const std::vector<std::string> faults = {"trail:7:50", "reused:truncate:1000", "reused:reset:5000",
                                           "reused:garbage"};
  constexpr int kFiles = 3;
  std::vector<std::string> flags;
  for (size_t f = 0; f < faults.size(); ++f) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "k" + std::to_string(f) + "_" + std::to_string(i) + ".zip";
      for (const char* mirror : {"m0", "m1"}) Kel::Test::WriteFileBytes(served_.Path() / mirror / name, content_);
    }
    // The pattern /m0/kf_* puts fault f on every file of that group on m0. The m1 copies stay
    // clean.
    flags.insert(flags.end(), {"--fault", "/m0/k" + std::to_string(f) + "_*=" + faults[f]});
  }
  LocalHttpServer server(served_.Path(), flags);
  for (size_t f = 0; f < faults.size(); ++f) {
    SCOPED_TRACE(faults[f]);
    const size_t before = server.Requests().size();
    // A new pool for each fault group, so the group's first file starts on a fresh connection.
    auto sessions = std::make_shared<HttpSessionPool>();
    for (int i = 0; i < kFiles; ++i) {
      KelDownloadJob::Target target = GameTarget();
      target.path = "k" + std::to_string(f) + "_" + std::to_string(i) + ".zip";
      RecordingCallback callback;
      KelDownloadJob job(Mirrors(server, 2), target, destination_.Str(), &callback, true);
      job.SetSessionPool(sessions);
      job.Run();
      EXPECT_EQ(callback.Events().back(), "done:ok") << target.path;
      // A single "state:1" shows that the broken request was not counted as a failed try.
      EXPECT_EQ(callback.Count("state:1"), 1) << target.path;  // one try
      EXPECT_EQ(Sha1Sum(destination_.Path() / target.path), expectedHex_) << target.path;
      EXPECT_EQ(FilesLeft(), std::vector<std::string>{target.path});
      fs::remove(destination_.Path() / target.path);
    }
    sessions->Clear();
    // No try failed, so none went on to the second mirror; a request made
    // again went out on a connection of its own.
    const auto requests = server.Requests();
    // No request reached mirror 1.
    EXPECT_EQ(MirrorOrder(server).substr(before).find('1'), std::string::npos) << MirrorOrder(server);
    // Two requests in a row for the same path must have used different connections.
    for (size_t r = before + 1; r < requests.size(); ++r) {
      if (requests[r].path == requests[r - 1].path) {
        EXPECT_NE(requests[r].conn, requests[r - 1].conn);
      }
    }
    // Each file costs at most two requests: the broken one and one fresh retry.
    EXPECT_LE(requests.size() - before, 2u * kFiles);
    // These faults strike every request on a kept connection: the retries
    // must have happened.
    if (faults[f].rfind("reused:", 0) == 0) {
      // The "reused:" faults break files 2 and 3, which go out on kept connections. That forces
      // more than three requests in all.
      EXPECT_GT(requests.size() - before, static_cast<size_t>(kFiles));
    }
  }
}

// The cases expect a series of max(4, mirrors + 1) tries cycling from mirror 0. With 3 mirrors
// that is 0120, and with 5 it is 012340. Then exactly one question is asked, and with no scripted
// answer the job gives up.
TEST_F(KelDownloadJobTest, SeriesVisitsMirrorsInTurnThenAsksOnce) {
  struct Case {
    int mirrors;
    const char* order;
  };
  for (const Case& c : {Case{1, "0000"}, Case{2, "0101"}, Case{3, "0120"}, Case{5, "012340"}}) {
    SCOPED_TRACE(c.mirrors);
    // The pattern /m* matches every mirror, so every try gets 404.
    LocalHttpServer server(served_.Path(), {"--fault", "/m*=status:404"});
    RecordingCallback callback;
    KelDownloadJob job(Mirrors(server, c.mirrors), GameTarget(), destination_.Str(), &callback, true);
    job.Run();
    EXPECT_EQ(MirrorOrder(server), c.order);
    EXPECT_EQ(callback.Count("question"), 1);
    EXPECT_EQ(callback.Count("done:failed"), 1);
    EXPECT_EQ(callback.Count("done:ok"), 0);
    EXPECT_EQ(callback.Events().back(), "done:failed");
    EXPECT_TRUE(FilesLeft().empty());
  }
}

// An answer of true to the question starts a fresh series at mirror 0.
TEST_F(KelDownloadJobTest, RetryAnswerStartsANewSeriesFromTheFirstMirror) {
  // The first five requests fail: one whole series of four and the first try
  // of the next; the second try of the new series succeeds.
  LocalHttpServer server(served_.Path(), {"--fault", "/m*=first:5:status:503"});
  RecordingCallback callback;
  callback.answers = {true};
  KelDownloadJob job(Mirrors(server, 2), GameTarget(), destination_.Str(), &callback, true);
  job.Run();
  EXPECT_EQ(MirrorOrder(server), "010101");
  EXPECT_EQ(callback.Count("question"), 1);
  EXPECT_EQ(callback.Events().back(), "done:ok");
  EXPECT_EQ(callback.Count("done:ok"), 1);
  EXPECT_EQ(Sha1Sum(FinalPath()), expectedHex_);
}

// Python hashes the file with byte 100 inverted, giving the expected digest independently of the
// job's own hashing.
TEST_F(KelDownloadJobTest, FailureTextsNameTheCauseAndNothingIsKept) {
  // The bytes the flipping server sends, hashed by Python.
  const std::string flippedHex = Kel::Test::RunPython(
      R"(
import hashlib, sys
data = bytearray(open(sys.argv[1], "rb").read())
data[100] ^= 0xFF
print(hashlib.sha1(data).hexdigest())
)",
      {(served_.Path() / "m0" / "client_files" / "bin" / "game.zip").string()});
  const std::string size = std::to_string(content_.size());
  const std::string networkText =
      "This error is likely caused by a network problem. First, please check your other Internet "
      "services (access to web pages, etc). If the outage is temporary the Trailgate will attempt to "
      "resolve the issue automatically. If the problem persists, please contact planet support. "
      "(error code 0)";
  struct Case {
    std::string fault;
    std::string message;  // exact, or a prefix when it ends in "..."
  };
  const Case cases[] = {
      {"flip:100", "Invalid file hash. Expected=" + expectedHex_ + " Downloaded=" + Kel::Test::Split(flippedHex, '\n')[0]},
      {"short:10", "Invalid file size. Expected=" + size + " Downloaded= " + std::to_string(content_.size() - 10)},
      {"extra:5000", "Invalid file size. Expected=" + size + " Downloaded= ..."},
      {"status:404", networkText},
      // An error page longer than the file is still the server's error.
      {"status:404:" + std::to_string(content_.size() + 10000), networkText},
      {"status:500:" + std::to_string(content_.size() * 3), networkText},
      {"endless:503", networkText},
      {"endless:200:" + std::to_string(content_.size() * 3), "Invalid file size. Expected=" + size + " Downloaded= ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    LocalHttpServer server(served_.Path(), {"--fault", "/m0/*=" + c.fault});
    RecordingCallback callback;
    KelDownloadJob job(Mirrors(server, 1), GameTarget(), destination_.Str(), &callback, true);
    job.Run();
    ASSERT_EQ(callback.messages.size(), 1u);
    const std::string& message = callback.messages[0];
    // A "..." ending marks a prefix case. Anything three characters long or shorter is always
    // compared exactly.
    if (c.message.size() > 3 && c.message.substr(c.message.size() - 3) == "...") {
      const std::string prefix = c.message.substr(0, c.message.size() - 3);
      ASSERT_EQ(message.substr(0, prefix.size()), prefix);
      // Refused as soon as the file grew past its size, not after the whole body.
      const uint64_t downloaded = std::stoull(message.substr(prefix.size()));
      EXPECT_GT(downloaded, content_.size());
      // For 307217 bytes this requires 307217 < downloaded <= 311313, so the job stopped within
      // 4096 bytes past the size.
      EXPECT_LE(downloaded, content_.size() + 4096);
    } else {
      EXPECT_EQ(message, c.message);
    }
    // One mirror means one series of four tries before the single question.
    EXPECT_EQ(server.Requests().size(), 4u);
    EXPECT_EQ(callback.Count("done:failed"), 1);
    EXPECT_TRUE(FilesLeft().empty());
  }
}

// The child process runs one download with a 100000-byte file limit, under the file's 307217
// bytes. It prints each callback event, and the question carries its failure text.
TEST_F(KelDownloadJobTest, FailingWritesAreAnInvalidFileStreamAndLeaveNothing) {
  // The child may write files of at most 100000 bytes: the file of a try
  // fails part way, as on a full disk.
  LocalHttpServer server(served_.Path());
  const Kel::Test::ChildResult r =
      Kel::Test::RunScenario({"download_with_file_limit", server.Url("/m0/"), "client_files/bin/game.zip",
                              std::to_string(content_.size()), expectedHex_, destination_.Str(), "100000"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Every try failed on writing, and the only text is "Invalid file stream".
  EXPECT_EQ(r.out, "question:Invalid file stream\ndone:failed\n");
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_TRUE(FilesLeft().empty());
}

// With false, only the bare file name is kept locally, but the request still uses the full
// relative path.
TEST_F(KelDownloadJobTest, BareFileNameWhenTheRelativePathIsNotKept) {
  LocalHttpServer server(served_.Path());
  RecordingCallback callback;
  KelDownloadJob job(Mirrors(server, 1), GameTarget(), destination_.Str(), &callback, false);
  // GetLocalPath is already settled before Run.
  EXPECT_EQ(job.GetLocalPath(), destination_.Str() + "/game.zip");
  job.Run();
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{"game.zip"});
  EXPECT_EQ(Sha1Sum(destination_.Path() / "game.zip"), expectedHex_);
  EXPECT_EQ(server.Requests().at(0).path, "/m0/client_files/bin/game.zip");
}

// Mirror 0 has a password but no user name, and only mirror 1 carries the pair the server wants.
TEST_F(KelDownloadJobTest, MirrorCredentialsGoWithTheirMirror) {
  LocalHttpServer server(served_.Path(), {"--fault", "/m*=auth:client:s3cret"});
  std::vector<DownloadServer> mirrors = Mirrors(server, 2);
  mirrors[0].password = "wrong";
  mirrors[1].userName = "client";
  mirrors[1].password = "s3cret";
  RecordingCallback callback;
  KelDownloadJob job(mirrors, GameTarget(), destination_.Str(), &callback, true);
  job.Run();
  // "01": mirror 0 was refused and mirror 1 was served on the first series.
  EXPECT_EQ(MirrorOrder(server), "01");
  EXPECT_EQ(callback.Events().back(), "done:ok");
}

TEST_F(KelDownloadJobTest, NoMirrorOrABadAddressIsAFailedTryNotACrash) {
  struct Case {
    const char* name;
    std::vector<DownloadServer> mirrors;
    const char* message;
  };
  const Case cases[] = {
      {"no mirror", {}, "No download server"},
      {"malformed address", {{"not an address", "", ""}}, "Invalid download server address: not an address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCallback callback;
    KelDownloadJob job(c.mirrors, GameTarget(), destination_.Str(), &callback, true);
    job.Run();
    ASSERT_EQ(callback.messages.size(), 1u);
    EXPECT_EQ(callback.messages[0], c.message);
    EXPECT_EQ(callback.Count("done:failed"), 1);
    EXPECT_TRUE(FilesLeft().empty());
  }

  LocalHttpServer server(served_.Path());
  RecordingCallback callback;
  // A bad address ahead of a good mirror uses up a try without reaching the server. The job then
  // moves on to mirror 1.
  std::vector<DownloadServer> mirrors = {{"::bad::", "", ""}, Mirrors(server, 2)[1]};
  KelDownloadJob job(mirrors, GameTarget(), destination_.Str(), &callback, true);
  job.Run();
  EXPECT_EQ(callback.Events().back(), "done:ok");
  EXPECT_EQ(MirrorOrder(server), "1");
}

// Three mirrors are given, but an abort must not move on to the next one.
TEST_F(KelDownloadJobTest, AbortDuringTheTransferEndsWithoutQuestionOrFile) {
  // 1000 bytes every 20 ms would take seconds; the flag rises after a few pieces.
  LocalHttpServer server(served_.Path(), {"--fault", "/m0/*=drip:1000:20"});
  RecordingCallback callback;
  callback.abortAfterBytes = 5000;
  KelDownloadJob job(Mirrors(server, 3), GameTarget(), destination_.Str(), &callback, true);
  job.Run();
  EXPECT_EQ(callback.Count("done:failed"), 1);
  EXPECT_EQ(callback.Count("done:ok"), 0);
  EXPECT_EQ(callback.Count("question"), 0);
  EXPECT_LT(callback.received.load(), content_.size());
  // Only the first request was made, with no further try.
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(FilesLeft().empty());
}

// Raises the flag from another thread once the server has logged `requests`.
void AbortAfterRequests(RecordingCallback& callback, const LocalHttpServer& server, size_t requests) {
  // Polls every 10 ms, up to 1000 times (about ten seconds), until the server has logged
  // `requests`. If it never does, the flag is raised anyway.
  for (int i = 0; i < 1000 && server.Requests().size() < requests; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The extra 100 ms lets the job settle into the stall or the pause before the flag rises.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  callback.abort = true;
}

TEST_F(KelDownloadJobTest, AbortReachesATransferThatWaitsOnASilentServer) {
  LocalHttpServer server(served_.Path(), {"--fault", "/m0/*=stall_after:20:1000"});
  RecordingCallback callback;
  KelDownloadJob job(Mirrors(server, 1), GameTarget(), destination_.Str(), &callback, true);
  // The thread holds callback and server by reference, so it is joined before either leaves scope.
  std::thread aborter([&] { AbortAfterRequests(callback, server, 1); });
  job.Run();
  aborter.join();
  EXPECT_EQ(callback.Events().back(), "done:failed");
  EXPECT_EQ(callback.Count("done:failed"), 1);
  EXPECT_EQ(callback.Count("question"), 0);
  EXPECT_TRUE(FilesLeft().empty());
}

TEST_F(KelDownloadJobTest, AbortDuringThePauseEndsBeforeTheNextTry) {
  // A long pause between tries, so only the abort can end the wait in time. TearDown resets it.
  KelDownloadJob::SetRetryPauseForTesting(60000);
  LocalHttpServer server(served_.Path(), {"--fault", "/m0/*=status:404"});
  RecordingCallback callback;
  KelDownloadJob job(Mirrors(server, 2), GameTarget(), destination_.Str(), &callback, true);
  std::thread aborter([&] { AbortAfterRequests(callback, server, 1); });
  job.Run();
  aborter.join();
  // The second mirror was never tried after the pause was cut short.
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(callback.Count("done:failed"), 1);
  EXPECT_EQ(callback.Count("question"), 0);
}

TEST_F(KelDownloadJobTest, AbortedBeforeTheStartFetchesNothing) {
  LocalHttpServer server(served_.Path());
  RecordingCallback callback;
  callback.abort = true;
  KelDownloadJob job(Mirrors(server, 1), GameTarget(), destination_.Str(), &callback, true);
  job.Run();
  // An abort raised before Run yields only the end report: no status, state or progress events.
  EXPECT_EQ(callback.Events(), std::vector<std::string>{"done:failed"});
  EXPECT_TRUE(server.Requests().empty());
}

// OnFailed throws after it has logged the question. The exception leaves Run, yet the end report
// and the cleanup have still happened.
TEST_F(KelDownloadJobTest, ACallbackThatThrowsStillGetsOneEndReport) {
  LocalHttpServer server(served_.Path(), {"--fault", "/m0/*=status:404"});
  RecordingCallback callback;
  callback.throwOnQuestion = true;
  KelDownloadJob job(Mirrors(server, 1), GameTarget(), destination_.Str(), &callback, true);
  EXPECT_THROW(job.Run(), std::runtime_error);
  EXPECT_EQ(callback.Count("done:failed"), 1);
  EXPECT_EQ(callback.Events().back(), "done:failed");
  EXPECT_TRUE(FilesLeft().empty());
}

}  // namespace
