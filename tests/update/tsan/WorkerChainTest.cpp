// The six workers on the worker controller with faked services: the chains
// of follow-up workers, what each run shows, abort consent, and how failures
// on the workers' own threads turn into repairs, questions or ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Event.h"
#include "core/Exception.h"
#include "core/KelThread.h"
#include "packages/Zip.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "tests/support/TestSupport.h"
#include "tests/update/ScopedContentFolders.h"
#include "tests/update/tsan/FakeWorkerServices.h"
#include "update/BackgroundStatus.h"
#include "update/CleanupDynamicContentWorker.h"
#include "update/DownloadDynamicContentWorker.h"
#include "update/HandledPackageRecord.h"
#include "update/MoveContentWorker.h"
#include "update/RepairDynamicContentWorker.h"
#include "update/UpdateWorker.h"
#include "update/ValidatePaksWorker.h"
#include "update/WorkerController.h"

namespace {

namespace fs = std::filesystem;
using Kel::CleanupDynamicContentWorker;
using Kel::DownloadDynamicContentWorker;
using Kel::ICLWorker;
using Kel::MoveContentWorker;
using Kel::RepairDynamicContentWorker;
using Kel::ThreadJob;
using Kel::UpdateWorker;
using Kel::ValidatePaksWorker;
using Kel::Test::FakeWorkerServices;
using Kel::Test::Lines;
namespace Record = Kel::HandledPackageRecord;

// Turns a worker into the short label that the callbacks log and the tests compare against. The
// type number picks the case, so each static_cast is only reached for the matching class. A
// download adds its mode, so mode 0 gives "download0", and a repair adds its archive path, as in
// "repair dc/a.pak". A type not listed gives "?".
std::string Describe(const std::shared_ptr<ICLWorker>& w) {
  switch (w->GetType()) {
    case UpdateWorker::kType:
      return "update";
    case MoveContentWorker::kType:
      return "move";
    case DownloadDynamicContentWorker::kType:
      return "download" + std::to_string(static_cast<DownloadDynamicContentWorker&>(*w).GetMode());
    case CleanupDynamicContentWorker::kType:
      return "cleanup";
    case RepairDynamicContentWorker::kType:
      return "repair " + static_cast<RepairDynamicContentWorker&>(*w).GetArchivePath();
    case ValidatePaksWorker::kType:
      return "validate";
  }
  return "?";
}

// Builds the damage exception the workers treat as a broken package: a defect report with no end
// record. Cases throw it wherever a start, a run or a body should find a package damaged.
Kel::Zip::CorruptException Corrupt(const std::string& path) {
  return Kel::Zip::CorruptException(path, Kel::ZipDefectReport{Kel::ZipDefect::NoEndRecord, std::nullopt, 0});
}

// The started callback runs after Run has resumed the worker's thread, so
// its line races with the thread's first lines.
Lines WithoutStarted(const Lines& lines) {
  // rfind with start position 0 only matches at the front, so only lines that begin with "started
  // " are dropped and every other line keeps its order.
  Lines out;
  for (const std::string& line : lines) {
    if (line.rfind("started ", 0) != 0) out.push_back(line);
  }
  return out;
}

// The fixture routes every controller callback and every message box into the fakes' log, so
// controller lines and fake service lines end up in one ordered record. Under endMutex_ it also
// tracks which worker started last and whether it has ended; Idle and WaitIdle read that from the
// test thread while the callbacks write it from worker threads.
class WorkerChainTest : public ::testing::Test {
 protected:
  // The controller, the status and the record are reset before the callbacks are installed, so
  // nothing left over from an earlier test reaches this fixture's log.
  void SetUp() override {
    WorkerController::ResetForTesting();
    BackgroundStatus::ResetForTesting();
    Record::Clear();
    // A new start clears lastEnded_, so Idle waits for this worker's own end and not an older
    // one's.
    WorkerController::SetStartedCallback([this](std::shared_ptr<ICLWorker> w) {
      Log("started " + Describe(w));
      std::lock_guard<std::mutex> guard(endMutex_);
      lastStarted_ = w;
      lastEnded_ = false;
    });
    // Only the last started worker's end counts. A worker that finishes inside Post without ever
    // starting, such as a download with nothing to fetch, logs its line but leaves the end state
    // alone.
    WorkerController::SetFinishedCallback([this](std::shared_ptr<ICLWorker> w) {
      Log("finished " + Describe(w));
      std::lock_guard<std::mutex> guard(endMutex_);
      if (w == lastStarted_) lastEnded_ = true;
    });
    // This sets lastEnded_ whichever worker failed, for the reason given below.
    WorkerController::SetFailedCallback([this](bool close) {
      Log(close ? "failed, close" : "failed, stay");
      // Only the current worker fails, and that is the last one started
      // (or one whose start failed, which was never started).
      std::lock_guard<std::mutex> guard(endMutex_);
      lastEnded_ = true;
    });
    // Every retry question is logged with its text and declined, so a file failure in a compaction
    // goes on to "failed, stay" instead of trying again.
    WorkerController::SetAskRetryCallback([this](const char* text) {
      Log(std::string("ask: ") + text);
      return false;
    });
    // Boxes are answered from boxAnswer_, which a test sets before the box can appear. The type
    // number is logged as given, and the old handler is kept so TearDown can put it back.
    previousBox_ = Kel::Sys::SetMessageBoxHandler([this](const std::string& text, const std::string&, uint32_t type) {
      Log("box " + std::to_string(type) + ": " + text);
      return boxAnswer_.load();
    });
  }
  // The controller is reset first, and only then are the fixture's last worker and the box handler
  // let go.
  void TearDown() override {
    WorkerController::ResetForTesting();
    lastStarted_.reset();
    Kel::Sys::SetMessageBoxHandler(previousBox_);
    BackgroundStatus::ResetForTesting();
    Record::Clear();
  }

  // Writes into the same log the fake services use, so one Take returns both kinds of line in the
  // order they happened.
  void Log(const std::string& line) { fakes_.log.Add(line); }

  // Waits (bounded) until no worker is current and the last one started has
  // ended all the way: its follow-up queued and its end reported, or aborted.
  bool WaitIdle() {
    // Polls every 2 ms for up to 10 s. It returns false on timeout, which the callers turn into a
    // failed ASSERT instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Idle()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The worker the started callback saw last: a worker with a job, which may
  // already have ended again.
  std::shared_ptr<ICLWorker> LastStarted() {
    std::lock_guard<std::mutex> guard(endMutex_);
    return lastStarted_;
  }
  // Idle holds when no worker is current and the last one started has ended: either nothing was
  // started, its end was reported, or its job was aborted. An aborted job counts as ended even
  // without a finished or failed line.
  bool Idle() {
    if (WorkerController::HasCurrentWorker()) return false;
    std::lock_guard<std::mutex> guard(endMutex_);
    if (!lastStarted_ || lastEnded_) return true;
    // A worker with no job yet counts as not idle.
    std::shared_ptr<ThreadJob> job = lastStarted_->GetJob();
    return job && job->IsAborted();
  }
  Lines Take() { return fakes_.log.Take(); }

  // Lets the current worker end: a download's run is finished here, the
  // other fakes finish their own jobs on their threads.
  void FinishCurrent() {
    // The fake download run is a bare job that nothing else finishes, so it is finished here.
    // Every other type finishes through its own fake body on its own thread. With no current
    // worker this returns without waiting.
    std::shared_ptr<ICLWorker> current = WorkerController::GetCurrentWorker();
    if (!current) return;
    if (current->GetType() == DownloadDynamicContentWorker::kType) current->GetJob()->SetFinished();
    ASSERT_TRUE(WaitIdle());
  }

  // Posts `first`, then lets each worker end and starts the pending one, as
  // the main dialog does, until nothing is pending (bounded).
  void RunChain(std::shared_ptr<ICLWorker> first) {
    // Each step ends the current worker and starts the pending one, as the main dialog would. When
    // StartPending reports nothing pending the chain has ended. Twenty steps without that end mean
    // the chain loops, which is reported as a failure.
    WorkerController::Post(std::move(first));
    for (int step = 0; step < 20; ++step) {
      FinishCurrent();
      if (!WorkerController::StartPending()) return;
    }
    ADD_FAILURE() << "the chain did not end";
  }

  // Keeps the fake run lines ("run 9999") and the finished reports. These two kinds show which
  // packages were fetched and which workers ended, without the racy started lines.
  std::vector<std::string> Finished(const Lines& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line.rfind("finished ", 0) == 0 || line.rfind("run ", 0) == 0) out.push_back(line);
    }
    return out;
  }

  FakeWorkerServices fakes_;
  std::mutex endMutex_;
  std::shared_ptr<ICLWorker> lastStarted_;  // guarded by endMutex_
  bool lastEnded_ = false;                  // guarded by endMutex_
  std::atomic<int> boxAnswer_{Kel::Sys::kMessageBoxIdNo};
  Kel::Sys::MessageBoxHandler previousBox_;
};

// ---------------------------------------------------------------------------
// The download chain.

struct ChainCase {
  const char* name;
  std::set<uint16_t> withFiles;
  bool selectionInitialized;
  std::vector<uint16_t> visible;
  std::vector<uint16_t> selected;
  // Package ids put into the handled record before the chain runs.
  std::set<uint16_t> handledBefore;
  std::vector<std::string> expected;  // runs and finished workers, in order
  // What the handled record must hold once the chain has ended.
  std::set<uint16_t> handledAfter;
};

// Take the first case as a trace. download0 fetches the required 9999 ("run 9999") and finishes. A
// mode-1 download then fetches the selected 7 ("run 7"), and another mode-1 download handles 12,
// which has nothing pending, so it finishes with no run. One compaction ends the chain, and the
// record ends as {7, 12}. When nothing was ever fetched, as in the second case, no compaction
// follows.
TEST_F(WorkerChainTest, DownloadChainFetchesRequiredThenEachSelectedPackageThenCompactsOnce) {
  const ChainCase cases[] = {
      {"required, one selected package with files, one without",
       {9999, 7}, true, {}, {7, 12}, {},
       {"run 9999", "finished download0", "run 7", "finished download1", "finished download1",
        "finished cleanup"},
       {7, 12}},
      {"nothing anywhere: no compaction", {}, true, {}, {7}, {},
       {"finished download0", "finished download1"}, {7}},
      {"only selected data", {12}, true, {}, {7, 12}, {},
       {"finished download0", "run 12", "finished download1", "finished download1", "finished cleanup"},
       {7, 12}},
      {"every selected package already handled", {7}, true, {}, {7}, {7},
       {"finished download0", "finished download1"}, {7}},
      {"no selection yet: every visible package at once", {7, 12}, false, {7, 12, 30}, {}, {},
       {"finished download0", "run 7,12", "finished download1", "finished download1", "finished cleanup"},
       {}},
      {"repeated ids in the selection are fetched once", {7}, true, {}, {7, 7}, {},
       {"finished download0", "run 7", "finished download1", "finished download1", "finished cleanup"},
       {7}},
  };
  // The record and the fake knobs are set afresh for each case, and Take drops the previous case's
  // lines, so every expectation covers one chain only.
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    Record::Clear();
    for (uint16_t id : c.handledBefore) Record::Add(id);
    fakes_.withFiles = c.withFiles;
    fakes_.selectionInitialized = c.selectionInitialized;
    fakes_.visible = c.visible;
    fakes_.selected = c.selected;
    Take();
    RunChain(std::make_shared<DownloadDynamicContentWorker>(0, false));
    EXPECT_EQ(Finished(Take()), c.expected);
    EXPECT_EQ(Record::Get(), c.handledAfter);
    EXPECT_FALSE(BackgroundStatus::IsActive());
    EXPECT_FALSE(WorkerController::HasCurrentWorker());
  }
}

// The label depends on the mode and on whether a selection exists. Mode 0 names the required data,
// mode 1 with no selection is generic, and mode 1 with a selection names the package being
// fetched, here package 7.
TEST_F(WorkerChainTest, RunningDownloadShowsItsLabelAndProgressAndSendsTheStartHit) {
  struct Case {
    uint32_t mode;
    bool initialized;
    std::string status;
  } cases[] = {
      {0, true, "Downloading required planet data"},
      {1, false, "Downloading planet data"},
      {1, true, "Downloading " + FakeWorkerServices::DisplayName(7)},
  };
  fakes_.visible = {7};
  fakes_.selected = {7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fakes_.withFiles = {9999, 7};
    fakes_.selectionInitialized = c.initialized;
    // Details are turned off first, so the check on GetShowDetails proves that starting the run
    // turned them on.
    BackgroundStatus::SetShowDetails(false);
    auto worker = std::make_shared<DownloadDynamicContentWorker>(c.mode, false);
    WorkerController::Post(worker);
    EXPECT_TRUE(worker->HasStarted());
    EXPECT_TRUE(worker->HasDownloaded());
    EXPECT_EQ(BackgroundStatus::GetStatusText(), c.status);
    EXPECT_TRUE(BackgroundStatus::IsActive());
    EXPECT_TRUE(BackgroundStatus::GetShowDetails());
    EXPECT_EQ(BackgroundStatus::GetProgress(), worker->GetJob()->GetProgress());
    const Lines lines = Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "hit 2400"), lines.end());
    // After the run ends, the queued follow-up and the record are cleared so the next case starts
    // from the same state.
    FinishCurrent();
    EXPECT_FALSE(BackgroundStatus::IsActive());
    WorkerController::ClearPending();
    Record::Clear();
  }
}

// The fake finishes the job inside startDownloadThread, before the run's start returns. The worker
// must still end normally and leave no current worker and no active status behind.
TEST_F(WorkerChainTest, RunThatEndsBeforeItsStartReturnsLeavesTheStatusIdle) {
  fakes_.withFiles = {9999};
  fakes_.runEndsAtOnce = true;
  WorkerController::Post(std::make_shared<DownloadDynamicContentWorker>(0, false));
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
  EXPECT_FALSE(BackgroundStatus::IsActive());
  EXPECT_EQ(Finished(Take()), (Lines{"run 9999", "finished download0"}));
  WorkerController::ClearPending();
}

// No package has pending files, so Post never starts the worker and it finishes before returning,
// with no hit sent. With this second constructor argument the pending follow-up is a compaction,
// as the log then shows.
TEST_F(WorkerChainTest, DownloadWithNothingToFetchSendsNoHitAndFinishesBeforePostReturns) {
  auto worker = std::make_shared<DownloadDynamicContentWorker>(1, true);
  fakes_.selected = {7};
  WorkerController::Post(worker);
  EXPECT_FALSE(worker->HasStarted());
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
  EXPECT_EQ(Take(), (Lines{"finished download1"}));
  // The chain downloaded earlier: one compaction follows.
  ASSERT_TRUE(WorkerController::StartPending());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(WithoutStarted(Take()), (Lines{"cleanup on Cleaning planet data thread", "finished cleanup"}));
}

// The fake start throws while runStillGoing is set, and the fake abort clears that flag about 20
// ms later from another thread. "run 9999" can only follow "abort run" if the worker waited for
// the old run to end before starting the new one.
TEST_F(WorkerChainTest, RunStillGoingIsAbortedAndWaitedForBeforeTheNewRunStarts) {
  fakes_.runStillGoing = true;
  fakes_.withFiles = {9999};
  auto worker = std::make_shared<DownloadDynamicContentWorker>(0, false);
  WorkerController::Post(worker);
  EXPECT_TRUE(worker->HasStarted());
  const Lines lines = Take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "abort run");
  EXPECT_EQ(lines[1], "run 9999");
  FinishCurrent();
  WorkerController::ClearPending();
}

// The wait for the old run is cut to 50 ms, and an abort that never clears the flag makes the
// start throw out of Post instead of blocking.
TEST_F(WorkerChainTest, RunThatWillNotEndMakesTheStartFailInsteadOfWaitingForEver) {
  DownloadDynamicContentWorker::SetRunEndWaitForTesting(50);
  fakes_.runStillGoing = true;
  fakes_.withFiles = {9999};
  // The abort never takes: the fake ender is replaced by a run that stays.
  Kel::WorkerServices s = Kel::GetWorkerServices();
  s.abortDownloadRun = [this] { Log("abort run"); };
  Kel::WorkerServices previous = Kel::SetWorkerServices(s);
  EXPECT_THROW(WorkerController::Post(std::make_shared<DownloadDynamicContentWorker>(0, false)),
               Kel::Exception);
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
  Kel::SetWorkerServices(previous);
  DownloadDynamicContentWorker::SetRunEndWaitForTesting(0);
}

// ---------------------------------------------------------------------------
// Damaged packages and other failures.

TEST_F(WorkerChainTest, DamagedPackageWhileStartingQueuesItsRepairAndEndsTheChain) {
  // The start throws a damage exception, so the download queues a repair of that archive and
  // finishes without starting. The repair runs on its own thread, and a download0 then starts the
  // chain again.
  fakes_.withFiles = {9999};
  fakes_.onStartRun = [] { throw Corrupt("dc/a.pak"); };
  auto worker = std::make_shared<DownloadDynamicContentWorker>(0, false);
  WorkerController::Post(worker);
  EXPECT_TRUE(worker->IsRepairQueued());
  EXPECT_FALSE(worker->HasStarted());
  EXPECT_EQ(Take(), (Lines{"finished download0"}));
  // The repair runs, then the chain starts again with the required data.
  fakes_.onStartRun = nullptr;
  ASSERT_TRUE(WorkerController::StartPending());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(WithoutStarted(Take()),
            (Lines{"repair dc/a.pak on Repair dynamic content thread", "finished repair dc/a.pak"}));
  ASSERT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(Describe(LastStarted()), "download0");
  FinishCurrent();
  WorkerController::ClearPending();
}

// The download starts a real run, and the run's job then fails with damage from another thread.
// That queues a repair and reports "failed, stay" with no question asked. After the repair has
// run, the record is empty even though 3 was added before.
TEST_F(WorkerChainTest, DamagedPackageDuringASelectedDownloadStopsTheChainForARepair) {
  fakes_.withFiles = {9999, 7};
  fakes_.selected = {7, 12};
  Record::Add(3);
  auto worker = std::make_shared<DownloadDynamicContentWorker>(1, true);
  WorkerController::Post(worker);
  std::shared_ptr<ThreadJob> run = worker->GetJob();
  ASSERT_NE(run, nullptr);
  Take();
  // The run fails on a thread of its own, as the content download thread would.
  std::thread failing([run] {
    try {
      throw Corrupt("dc/b.pak");
    } catch (...) {
      // The job's Fail must return false for this failure.
      EXPECT_FALSE(run->Fail());
    }
  });
  failing.join();
  EXPECT_TRUE(worker->IsRepairQueued());
  EXPECT_EQ(Take(), (Lines{"failed, stay"}));
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
  ASSERT_TRUE(WorkerController::StartPending());
  ASSERT_TRUE(WaitIdle());
  // The repair starts the chain afresh: nothing is handled any more.
  EXPECT_TRUE(Record::Get().empty());
  ASSERT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(Describe(LastStarted()), "download0");
  // Aborting the restarted download leaves nothing running when the test ends.
  WorkerController::AbortCurrent();
  WorkerController::ClearPending();
}

// The expected question text is built the same way as in the case below: last error 5 is set, then
// a FileException is made. The system part of the text therefore matches whatever the platform
// reports for that error.
TEST_F(WorkerChainTest, CompactionFailuresOnItsThread) {
  Kel::Sys::SetLastError(5);
  const std::string systemText = Kel::FileException("dc/d.pak", true).GetErrorText();
  struct Case {
    const char* name;
    std::function<void()> fail;
    Lines expected;
    std::string pending;
  } cases[] = {
      {"damaged package: a repair is queued, nothing asked",
       [] { throw Corrupt("dc/c.pak"); }, {"failed, stay"}, "repair dc/c.pak"},
      {"file failure: the retry question, then the end",
       [] {
         Kel::Sys::SetLastError(5);
         throw Kel::FileException("dc/d.pak", true);
       },
       {"ask: Couldn't access file: dc/d.pak\n\n" + systemText, "failed, stay"}, ""},
      {"any other failure: no question, the worker ends",
       [] { throw Kel::Exception("odd"); }, {"failed, stay"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing the case by reference holds because each iteration waits until the worker is idle
    // before the loop moves on to the next case.
    fakes_.onCleanup = [&c](const std::shared_ptr<ThreadJob>&) { c.fail(); };
    WorkerController::Post(std::make_shared<CleanupDynamicContentWorker>());
    ASSERT_TRUE(WaitIdle());
    Lines lines = WithoutStarted(Take());
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "cleanup on Cleaning planet data thread");
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), c.expected);
    std::shared_ptr<ICLWorker> pending;
    // Only the damage case leaves a worker pending. That repair is run to its end and cleared, so
    // the next case begins with nothing queued.
    if (WorkerController::StartPending()) {
      pending = LastStarted();
      ASSERT_TRUE(WaitIdle());
      Take();
      WorkerController::ClearPending();
    }
    EXPECT_EQ(pending ? Describe(pending) : "", c.pending);
  }
}

// The repair's own body throws damage for its archive. That ends with "failed, close" and no
// second repair queued.
TEST_F(WorkerChainTest, RepairFailureIsNotHandledAndClosesTheLauncher) {
  fakes_.onRepair = [](const std::shared_ptr<ThreadJob>&, const std::string& path) { throw Corrupt(path); };
  WorkerController::Post(std::make_shared<RepairDynamicContentWorker>("dc/e.pak"));
  ASSERT_TRUE(WaitIdle());
  const Lines lines = Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "failed, close");
  EXPECT_FALSE(WorkerController::StartPending());
}

// A start failure that is not damage propagates out of Post, and leaves neither a current worker
// nor a pending one.
TEST_F(WorkerChainTest, StartFailureOtherThanDamageReachesThePoster) {
  fakes_.withFiles = {9999};
  fakes_.onStartRun = [] { throw Kel::Exception("no thread"); };
  EXPECT_THROW(WorkerController::Post(std::make_shared<DownloadDynamicContentWorker>(0, false)),
               Kel::Exception);
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
  EXPECT_FALSE(WorkerController::StartPending());
}

TEST_F(WorkerChainTest, FollowUpRefusedByAMoreUrgentPendingWorkerIsDropped) {
  // A validation waits; the repair's follow-up (a download, priority -1)
  // cannot displace it and is dropped on the repair's thread.
  Event release(true);
  // The repair body waits on release, so the validation is set as pending while the repair is
  // still running.
  fakes_.onRepair = [&release](const std::shared_ptr<ThreadJob>& job, const std::string&) {
    release.TimedWait(Kel::Test::kBound);
    job->SetFinished();
  };
  WorkerController::Post(std::make_shared<RepairDynamicContentWorker>("dc/f.pak"));
  WorkerController::SetPending(std::make_shared<ValidatePaksWorker>());
  release.Set();
  ASSERT_TRUE(WaitIdle());
  // The validation's check is left unset, so the validation started after this runs without
  // blocking.
  fakes_.onVerify = nullptr;
  ASSERT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(Describe(LastStarted()), "validate");
  ASSERT_TRUE(WaitIdle());
  WorkerController::ClearPending();
}

// ---------------------------------------------------------------------------
// Abort consent.

TEST_F(WorkerChainTest, AbortConsentOfEachWorker) {
  // The fake body polls every 5 ms until its job is aborted or hold is set, and finishes the job
  // only when it was not aborted. The job is therefore still running when AbortCurrent is called.
  Event hold(true);
  auto holdUntilAborted = [&hold](const std::shared_ptr<ThreadJob>& job) {
    while (!job->IsAborted() && !hold.TimedWait(KelDuration(5, KelTimePrecision::Millisecond))) {
    }
    if (!job->IsAborted()) job->SetFinished();
  };
  fakes_.onCleanup = holdUntilAborted;
  fakes_.onRepair = [holdUntilAborted](const std::shared_ptr<ThreadJob>& job, const std::string&) {
    holdUntilAborted(job);
  };
  // A pending required package gives the download case a real run and a job to abort.
  fakes_.withFiles = {9999};
  struct Case {
    const char* name;
    std::function<std::shared_ptr<ICLWorker>()> make;
    int answer;
    bool aborted;
    Lines asked;
  } cases[] = {
      {"update stops its run first", [] { return std::make_shared<UpdateWorker>(); }, 0, true, {"stop update"}},
      {"move", [] { return std::make_shared<MoveContentWorker>("/new"); }, 0, true, {}},
      {"download", [] { return std::make_shared<DownloadDynamicContentWorker>(0, false); }, 0, true, {}},
      {"compaction", [] { return std::make_shared<CleanupDynamicContentWorker>(); }, 0, true, {}},
      {"repair, user says yes", [] { return std::make_shared<RepairDynamicContentWorker>("a.pak"); },
       Kel::Sys::kMessageBoxIdYes, true,
       {"box 52: Aborting while repairing can lead to corrupt data. Are you sure you want to continue?"}},
      {"repair, user says no", [] { return std::make_shared<RepairDynamicContentWorker>("a.pak"); },
       Kel::Sys::kMessageBoxIdNo, false,
       {"box 52: Aborting while repairing can lead to corrupt data. Are you sure you want to continue?"}},
  };
  // Each case posts a worker and asks for the abort, then checks the box answer against the
  // worker's consent. Only box lines and "stop update" are kept, as what the worker did before
  // agreeing. A refused abort leaves the worker current, so hold releases its body to finish, and
  // hold is reset for the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxAnswer_ = c.answer;
    std::shared_ptr<ICLWorker> worker = c.make();
    WorkerController::Post(worker);
    Take();
    EXPECT_EQ(WorkerController::AbortCurrent(), c.aborted);
    Lines asked;
    for (const std::string& line : Take()) {
      if (line.rfind("box ", 0) == 0 || line == "stop update") asked.push_back(line);
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(worker->GetJob()->IsAborted(), c.aborted);
    EXPECT_EQ(WorkerController::HasCurrentWorker(), !c.aborted);
    if (!c.aborted) {
      hold.Set();
      ASSERT_TRUE(WaitIdle());
      hold.Reset();
    }
    WorkerController::ClearPending();
    Take();
  }
}

// The box says No, so posting the validation throws and the repair stays current and unaborted.
// With Yes, the same post aborts the repair and the validation goes ahead, which queues an update
// once it ends.
TEST_F(WorkerChainTest, ValidationPostedDuringARepairWaitsForTheUsersAnswer) {
  Event hold(true);
  fakes_.onRepair = [&hold](const std::shared_ptr<ThreadJob>& job, const std::string&) {
    while (!job->IsAborted() && !hold.TimedWait(KelDuration(5, KelTimePrecision::Millisecond))) {
    }
    if (!job->IsAborted()) job->SetFinished();
  };
  auto repair = std::make_shared<RepairDynamicContentWorker>("a.pak");
  WorkerController::Post(repair);
  boxAnswer_ = Kel::Sys::kMessageBoxIdNo;
  EXPECT_THROW(WorkerController::Post(std::make_shared<ValidatePaksWorker>()), Kel::Exception);
  EXPECT_EQ(WorkerController::GetCurrentWorker(), repair);
  EXPECT_FALSE(repair->GetJob()->IsAborted());
  boxAnswer_ = Kel::Sys::kMessageBoxIdYes;
  WorkerController::Post(std::make_shared<ValidatePaksWorker>());
  EXPECT_TRUE(repair->GetJob()->IsAborted());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(WorkerController::StartPending());  // the update the validation queues
  EXPECT_EQ(Describe(LastStarted()), "update");
  WorkerController::AbortCurrent();
}

// Posting a validation while an update runs stops the update first: "stop update" is the first
// line logged after the post.
TEST_F(WorkerChainTest, ValidationReplacesARunningUpdateWhichStopsFirst) {
  auto update = std::make_shared<UpdateWorker>();
  WorkerController::Post(update);
  EXPECT_EQ(WorkerController::GetCurrentWorker(), update);
  Take();
  WorkerController::Post(std::make_shared<ValidatePaksWorker>());
  const Lines lines = Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "stop update");
  ASSERT_TRUE(WaitIdle());
  // An update posted during a validation waits, and a download cannot
  // displace it.
  Event hold(true);
  fakes_.onVerify = [&hold](const std::string&) { hold.TimedWait(Kel::Test::kBound); };
  // One package in the folder gives the validation a single check, and that check blocks on hold,
  // so the validation is still current when the update and download are posted.
  Kel::Test::ScopedContentFolders folders;
  Kel::Test::WriteFileBytes(folders.DynamicContent() / "a.pak", "x");
  WorkerController::ClearPending();
  WorkerController::Post(std::make_shared<ValidatePaksWorker>());
  WorkerController::Post(std::make_shared<UpdateWorker>());
  EXPECT_THROW(WorkerController::Post(std::make_shared<DownloadDynamicContentWorker>(0, false)),
               Kel::Exception);
  hold.Set();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(Describe(LastStarted()), "update");
  WorkerController::AbortCurrent();
}

// ---------------------------------------------------------------------------
// Update, move and the validation.

TEST_F(WorkerChainTest, UpdateAndMoveStartTheirWorkAndResetTheStatusWhenDone) {
  // The update logs its start and hit 1000 before the started callback fires. Finishing its job
  // resets the progress started here, and no follow-up is queued.
  auto update = std::make_shared<UpdateWorker>();
  WorkerController::Post(update);
  EXPECT_EQ(Take(), (Lines{"start update", "hit 1000", "started update"}));
  BackgroundStatus::StartProgress(10);
  update->GetJob()->SetFinished();
  EXPECT_FALSE(BackgroundStatus::IsActive());
  EXPECT_EQ(Take(), (Lines{"finished update"}));
  EXPECT_FALSE(WorkerController::StartPending());

  // A move passes its target path through unchanged and sends no hit. Its end clears the
  // indeterminate state as well as the active one.
  auto move = std::make_shared<MoveContentWorker>("/mnt/new place");
  WorkerController::Post(move);
  EXPECT_EQ(Take(), (Lines{"start move /mnt/new place", "started move"}));
  BackgroundStatus::BeginIndeterminate();
  move->GetJob()->SetFinished();
  EXPECT_FALSE(BackgroundStatus::IsActive());
  EXPECT_FALSE(BackgroundStatus::IsIndeterminate());
}

// A file failure of a move ends with "failed, stay" and no retry question, unlike the same failure
// in a compaction.
TEST_F(WorkerChainTest, MoveFailureIsNotHandledAndKeepsTheLauncherOpen) {
  auto move = std::make_shared<MoveContentWorker>("/new");
  WorkerController::Post(move);
  Take();
  std::shared_ptr<ThreadJob> job = move->GetJob();
  std::thread failing([job] {
    try {
      Kel::Sys::SetLastError(5);
      throw Kel::FileException("/new", true);
    } catch (...) {
      EXPECT_FALSE(job->Fail());
    }
  });
  failing.join();
  EXPECT_EQ(Take(), (Lines{"failed, stay"}));  // no question asked
}

// Each test gets its own content folders. Pak fills a file with the given number of random bytes,
// so the sizes add up to the validation's progress total.
class ValidationTest : public WorkerChainTest {
 protected:
  void Pak(const std::string& name, size_t size) {
    Kel::Test::WriteFileBytes(folders_.DynamicContent() / name, Kel::Test::RandomBytes(size, 3));
  }
  Kel::Test::ScopedContentFolders folders_;
};

// The three packages make 100 + 200 + 300 = 600 bytes of total and done progress, even though
// b.pak fails its check. notes.txt is neither checked nor removed, which is why there are three
// verify lines. The index is invalidated before the worker reports finished, the record is
// emptied, and an update follows.
TEST_F(ValidationTest, PackageThatFailsIsDeletedAndTheRestKept) {
  Pak("a.pak", 100);
  Pak("b.pak", 200);
  Pak("c.pak", 300);
  Kel::Test::WriteFileBytes(folders_.DynamicContent() / "notes.txt", "not a package");
  fakes_.onVerify = [](const std::string& path) {
    if (path.find("b.pak") != std::string::npos) throw Kel::Exception("damaged");
  };
  Record::Add(7);
  auto worker = std::make_shared<ValidatePaksWorker>();
  WorkerController::Post(worker);
  EXPECT_EQ(BackgroundStatus::GetStatusText(), "Verifying local data");
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(fs::exists(folders_.DynamicContent() / "a.pak"));
  EXPECT_FALSE(fs::exists(folders_.DynamicContent() / "b.pak"));
  EXPECT_TRUE(fs::exists(folders_.DynamicContent() / "c.pak"));
  EXPECT_TRUE(fs::exists(folders_.DynamicContent() / "notes.txt"));
  EXPECT_EQ(worker->GetJob()->GetProgress()->GetTotal(), 600u);
  EXPECT_EQ(worker->GetJob()->GetProgress()->GetDone(), 600u);
  EXPECT_EQ(WithoutStarted(Take()), (Lines{"verify on Verifying local data", "verify on Verifying local data",
                           "verify on Verifying local data", "invalidate index", "finished validate"}));
  EXPECT_TRUE(Record::Get().empty());
  EXPECT_FALSE(BackgroundStatus::IsActive());
  ASSERT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(Describe(LastStarted()), "update");
  WorkerController::AbortCurrent();
}

// With an empty folder nothing is checked. The validation still finishes and queues the update.
TEST_F(ValidationTest, WithoutPackagesTheValidationEndsAtOnceAndQueuesTheUpdate) {
  WorkerController::Post(std::make_shared<ValidatePaksWorker>());
  ASSERT_TRUE(WaitIdle());
  const Lines lines = Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "finished validate");
  ASSERT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(Describe(LastStarted()), "update");
  WorkerController::AbortCurrent();
}

// The failing check swaps a.pak for a folder that is not empty, so deleting it fails. That failure
// gives exactly one box of type 48 naming a.pak, and b.pak is still checked afterwards.
TEST_F(ValidationTest, PackageThatCannotBeDeletedIsReportedAndTheWalkGoesOn) {
  Pak("a.pak", 10);
  Pak("b.pak", 10);
  // The damaged package turns into a folder with something in it: no
  // deletion can take it away.
  fakes_.onVerify = [this](const std::string& path) {
    if (path.find("a.pak") == std::string::npos) return;
    const fs::path disk = folders_.DynamicContent() / "a.pak";
    fs::remove(disk);
    fs::create_directories(disk / "inside");
    throw Kel::Exception("damaged");
  };
  WorkerController::Post(std::make_shared<ValidatePaksWorker>());
  ASSERT_TRUE(WaitIdle());
  const Lines lines = Take();
  std::vector<std::string> boxes;
  for (const std::string& line : lines) {
    if (line.rfind("box ", 0) == 0) boxes.push_back(line);
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("box 48: Unable to delete file ", 0), 0u) << boxes[0];
  EXPECT_NE(boxes[0].find("a.pak. "), std::string::npos) << boxes[0];
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "verify on Verifying local data"), 2);
  WorkerController::ClearPending();
}

// The first check blocks until the job is aborted, or gives up after 10 s. Only one verify line
// appears, so the second package is never checked, yet the job still ends as finished.
TEST_F(ValidationTest, AbortedValidationEndsAfterThePackageInProgress) {
  Pak("a.pak", 10);
  Pak("b.pak", 10);
  Event entered(true);
  std::shared_ptr<ValidatePaksWorker> worker = std::make_shared<ValidatePaksWorker>();
  fakes_.onVerify = [&entered, worker](const std::string&) {
    entered.Set();
    // Held until the UI thread has asked for the abort.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // GetJob is null until the worker has a job, so the null case keeps waiting instead of reading
    // through a null pointer.
    while (!worker->GetJob() || !worker->GetJob()->IsAborted()) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  WorkerController::Post(worker);
  ASSERT_TRUE(entered.TimedWait(Kel::Test::kBound));
  EXPECT_TRUE(WorkerController::AbortCurrent());
  const Lines lines = Take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "verify on Verifying local data"), 1);
  // The check still ends as finished, so the update is queued all the same.
  EXPECT_TRUE(worker->GetJob()->IsFinished());
  ASSERT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(Describe(LastStarted()), "update");
  WorkerController::AbortCurrent();
}

}  // namespace
