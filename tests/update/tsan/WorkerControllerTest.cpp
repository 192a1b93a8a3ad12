// WorkerController with small fake workers: start, finish and failure
// sequences, the retry question, the pending slot and its priority rule,
// abort consent and follow-up chains, with the jobs' threads racing the UI
// thread's calls.
#include "update/WorkerController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/KelThread.h"
#include "platform/LastError.h"
#include "tests/update/tsan/FakeWorker.h"

namespace {

using Kel::ICLWorker;
using Kel::Test::FakeWorker;
using Kel::Test::Lines;
using Kel::Test::Log;
using Kel::Test::Outcome;

// Each test starts from a reset controller whose four callbacks write into log_. The fake workers'
// own lines ("run", "handle", "confirm", "aborted", "on finished") land in the same log, so a test
// can compare the exact order of worker and controller events.
class WorkerControllerTest : public ::testing::Test {
 protected:
  // The reset runs before the callbacks are installed, so no worker, pending slot or other state
  // from an earlier test is left over.
  void SetUp() override {
    WorkerController::ResetForTesting();
    WorkerController::SetStartedCallback(
        [this](std::shared_ptr<ICLWorker> w) { log_.Add("started " + w->GetName()); });
    WorkerController::SetFinishedCallback(
        [this](std::shared_ptr<ICLWorker> w) { log_.Add("finished " + w->GetName()); });
    WorkerController::SetFailedCallback(
        [this](bool close) { log_.Add(close ? "failed, close" : "failed, stay"); });
    // The question text goes to questions_ and the answer given goes to log_. The answer is read
    // from an atomic, so a test can set it while another thread reads it.
    WorkerController::SetAskRetryCallback([this](const char* text) {
      questions_.Add(text);
      log_.Add(retryAnswer_.load() ? "ask: retry" : "ask: cancel");
      return retryAnswer_.load();
    });
  }
  void TearDown() override {
    // Every test lets its workers end; this only drops what is left.
    WorkerController::ResetForTesting();
  }

  // A new worker is kept alive in keep_ for the whole test. Tests that need the controller to drop
  // a worker pop it from keep_ and reset their own pointer, then check a weak_ptr.
  std::shared_ptr<FakeWorker> Make(const std::string& name, int32_t priority = 0) {
    auto w = std::make_shared<FakeWorker>(log_, name, priority);
    keep_.push_back(w);  // never let go on a job's own thread
    return w;
  }

  // This is the shared event log from the fixture's callbacks and the fake workers. Take returns
  // the lines and empties it.
  Log log_;
  // This holds only the retry question texts, kept apart from log_ so they can be compared in
  // full.
  Log questions_;
  // False by default, so an unconfigured question is answered with cancel.
  std::atomic<bool> retryAnswer_{false};
  std::vector<std::shared_ptr<FakeWorker>> keep_;
};

// Run happens inside Post, before it returns, and is followed by the started callback. The job
// then waits on its own thread until LetGo, so the current-worker queries are stable in between.
// Once the worker ends, the type reads 0.
TEST_F(WorkerControllerTest, WorkerStartsThenFinishesOnItsThread) {
  auto a = Make("A");
  WorkerController::Post(a);
  EXPECT_EQ(log_.Take(), (Lines{"run A", "started A"}));
  EXPECT_EQ(WorkerController::GetCurrentWorker(), a);
  EXPECT_EQ(WorkerController::GetCurrentWorkerType(), 7u);
  EXPECT_NE(a->GetJob(), nullptr);
  a->LetGo();
  // The ASSERT stops the test if the worker does not report its end, rather than reading a log
  // that is still changing.
  ASSERT_TRUE(a->WaitEnded());
  EXPECT_EQ(log_.Take(), (Lines{"on finished A", "finished A"}));
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
  EXPECT_EQ(WorkerController::GetCurrentWorkerType(), 0u);
}

// A worker with threaded off has no job, so Start runs it and ends it before returning. All three
// lines are there without any LetGo.
TEST_F(WorkerControllerTest, WorkerWithoutJobFinishesBeforeStartReturns) {
  auto a = Make("A");
  a->threaded = false;
  WorkerController::Start(a);
  EXPECT_EQ(log_.Take(), (Lines{"run A", "on finished A", "finished A"}));
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
}

// In each case the first run fails and the queued Finish is used only if the answer is retry. A
// retry ends in a normal finish, while a cancel ends in the failed callback with no finished line.
TEST_F(WorkerControllerTest, RetryQuestionTextsAndAnswers) {
  struct Case {
    const char* name;
    Outcome failure;
    bool retry;
    std::string questionStart;
    Lines after;  // once the first run failed
  };
  const Case cases[] = {
      {"network failure, retried", Outcome::FailNetwork, true,
       "Failed downloading http://127.0.0.1/files/a.zip\n\ntimed out.\n\nThis error is likely "
       "caused by a network problem.",
       {"handle A", "ask: retry", "on finished A", "finished A"}},
      {"file failure, cancelled", Outcome::FailFile, false,
       "Couldn't access file: /data/a.pak\n\n",
       {"handle A", "ask: cancel", "failed, close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    retryAnswer_ = c.retry;
    auto a = Make("A");
    a->outcomes = {c.failure, Outcome::Finish};
    WorkerController::Post(a);
    // This drops the "run A" and "started A" lines, so only what follows the failure is compared.
    log_.Take();
    a->LetGo();
    ASSERT_TRUE(a->WaitEnded());
    EXPECT_EQ(log_.Take(), c.after);
    // Each case must ask exactly once. Take also empties questions_ for the next case.
    Lines asked = questions_.Take();
    ASSERT_EQ(asked.size(), 1u);
    // rfind with position 0 is a starts-with check. Only the known prefix is compared, because the
    // rest of the text comes from the failure's own details.
    EXPECT_EQ(asked[0].rfind(c.questionStart, 0), 0u) << asked[0];
    EXPECT_FALSE(WorkerController::HasCurrentWorker());
  }
}

TEST_F(WorkerControllerTest, FileFailureTextCarriesTheSystemText) {
  // A FileException built with true takes its text from the last error set here. The test builds
  // the same exception itself to get the expected text, and requires it to be non-empty so the
  // comparison proves something.
  Kel::Sys::SetLastError(5);
  const std::string systemText = Kel::FileException("/data/a.pak", true).GetErrorText();
  ASSERT_FALSE(systemText.empty());
  auto a = Make("A");
  a->outcomes = {Outcome::FailFile};
  WorkerController::Post(a);
  a->LetGo();
  ASSERT_TRUE(a->WaitEnded());
  EXPECT_EQ(questions_.Take(), Lines{"Couldn't access file: /data/a.pak\n\n" + systemText});
}

// In every case here the failure ends without a question. With a handle result of 1 the worker
// finishes, with 0 it fails with its closeOnError choice, and with -1 a plain failure is rethrown.
// With no ask-retry callback, even a network failure skips handling and fails at once.
TEST_F(WorkerControllerTest, FailuresWithoutAQuestion) {
  struct Case {
    const char* name;
    bool withAskRetry;
    Outcome failure;
    int handleResult;
    bool closeOnError;
    Lines after;
  };
  const Case cases[] = {
      {"handled by the worker", true, Outcome::FailPlain, 1, true,
       {"handle A", "on finished A", "finished A"}},
      {"declined by the worker", true, Outcome::FailPlain, 0, false, {"handle A", "failed, stay"}},
      // Neither network nor file: it leaves the failure handling, and the
      // thread body ends the worker instead of the process.
      {"unknown kind, rethrown", true, Outcome::FailPlain, -1, true, {"handle A", "failed, close"}},
      {"no ask-retry callback", false, Outcome::FailNetwork, -1, false, {"failed, stay"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback is only removed, never restored. This works because the case that removes it is
    // the last one in the table.
    if (!c.withAskRetry) WorkerController::SetAskRetryCallback(nullptr);
    auto a = Make("A");
    a->outcomes = {c.failure, Outcome::Finish};
    a->handleResult = c.handleResult;
    a->closeOnError = c.closeOnError;
    WorkerController::Post(a);
    log_.Take();
    a->LetGo();
    ASSERT_TRUE(a->WaitEnded());
    EXPECT_EQ(log_.Take(), c.after);
    EXPECT_TRUE(questions_.Take().empty());
    EXPECT_FALSE(WorkerController::HasCurrentWorker());
  }
}

// Here Run itself throws, on the thread that calls Post. The whole handle, ask and rerun cycle
// therefore ends before Post returns, and the second run succeeds.
TEST_F(WorkerControllerTest, RunFailureIsAskedAboutAndRetriedOnTheUiThread) {
  retryAnswer_ = true;
  auto a = Make("A");
  a->runFailures = 1;
  WorkerController::Post(a);
  EXPECT_EQ(log_.Take(), (Lines{"run A", "handle A", "ask: retry", "run A", "started A"}));
  a->LetGo();
  ASSERT_TRUE(a->WaitEnded());
  EXPECT_EQ(log_.Take(), (Lines{"on finished A", "finished A"}));
}

// A plain exception from Run comes out of Post and leaves no current worker behind. AbortCurrent
// then reports success, as it does when nothing runs.
TEST_F(WorkerControllerTest, RunThatThrowsUnhandledLeavesNoWorkerBehind) {
  auto a = Make("A");
  a->runThrowsPlain = true;
  EXPECT_THROW(WorkerController::Post(a), Kel::Exception);
  EXPECT_EQ(log_.Take(), (Lines{"run A", "handle A"}));
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
  EXPECT_TRUE(WorkerController::AbortCurrent());
  // The next worker runs as if nothing had happened.
  auto b = Make("B");
  WorkerController::Post(b);
  EXPECT_EQ(WorkerController::GetCurrentWorker(), b);
  b->LetGo();
  ASSERT_TRUE(b->WaitEnded());
}

// A new worker with a higher priority (1 against 0) makes Post ask the current one for consent,
// abort it and start the new one, all before Post returns. The aborted worker's job can still be
// read afterwards.
TEST_F(WorkerControllerTest, HigherPriorityAbortsTheCurrentWorkerThatAgrees) {
  auto update = Make("update", 0);
  WorkerController::Post(update);
  auto validate = Make("validate", 1);
  WorkerController::Post(validate);
  EXPECT_EQ(log_.Take(), (Lines{"run update", "started update", "confirm update",
                                "aborted update", "run validate", "started validate"}));
  EXPECT_TRUE(update->GetJob()->IsAborted());
  EXPECT_EQ(WorkerController::GetCurrentWorker(), validate);
  validate->LetGo();
  ASSERT_TRUE(validate->WaitEnded());
  EXPECT_EQ(log_.Take(), (Lines{"on finished validate", "finished validate"}));
}

// The current worker refuses the abort, so Post throws and the repair keeps running. The pending
// download, with priority -1, loses its slot to the higher-priority request before the refusal
// happens.
TEST_F(WorkerControllerTest, RefusedAbortThrowsAndTheCurrentWorkerGoesOn) {
  auto repair = Make("repair", 0);
  repair->agreesToAbort = false;
  WorkerController::Post(repair);
  auto download = Make("download", -1);
  WorkerController::SetPending(download);
  std::weak_ptr<FakeWorker> downloadGone = download;
  // The fixture's and the test's references are dropped, so the weak_ptr expires only if the
  // controller released its own.
  keep_.pop_back();
  download.reset();

  // The pending download is dropped by the priority rule before the refusal.
  EXPECT_THROW(WorkerController::Post(Make("validate", 1)), Kel::Exception);
  EXPECT_TRUE(downloadGone.expired());
  EXPECT_EQ(WorkerController::GetCurrentWorker(), repair);
  repair->LetGo();
  ASSERT_TRUE(repair->WaitEnded());
  // The pending slot is empty after the drop, so there is nothing to start.
  EXPECT_FALSE(WorkerController::StartPending());
  EXPECT_EQ(log_.Take(), (Lines{"run repair", "started repair", "confirm repair",
                                "on finished repair", "finished repair"}));
}

// The pending slot rules: a worker lower than the running one waits in the slot, one of equal
// priority replaces the waiting one, and one lower than the waiting one is refused by both Post
// and SetPending. StartPending does nothing while a worker runs.
TEST_F(WorkerControllerTest, PendingSlotKeepsTheStrongerWorker) {
  auto validate = Make("validate", 1);
  WorkerController::Post(validate);
  auto update1 = Make("update1", 0);
  WorkerController::Post(update1);  // lower than the current: waits
  std::weak_ptr<FakeWorker> update1Gone = update1;
  keep_.pop_back();
  update1.reset();
  auto update2 = Make("update2", 0);
  WorkerController::Post(update2);  // equal priority replaces the pending one
  EXPECT_TRUE(update1Gone.expired());  // and the replaced one is let go
  EXPECT_THROW(WorkerController::Post(Make("download", -1)), Kel::Exception);
  EXPECT_THROW(WorkerController::SetPending(Make("download", -1)), Kel::Exception);
  EXPECT_FALSE(WorkerController::StartPending());  // one still runs

  validate->LetGo();
  ASSERT_TRUE(validate->WaitEnded());
  EXPECT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(WorkerController::GetCurrentWorker(), update2);
  update2->LetGo();
  ASSERT_TRUE(update2->WaitEnded());
  EXPECT_FALSE(WorkerController::StartPending());
  EXPECT_EQ(log_.Take(), (Lines{"run validate", "started validate", "on finished validate",
                                "finished validate", "run update2", "started update2",
                                "on finished update2", "finished update2"}));
}

TEST_F(WorkerControllerTest, ClearPendingDropsTheWaitingWorker) {
  auto a = Make("A", 1);
  WorkerController::Post(a);
  WorkerController::SetPending(Make("B", 0));
  // After clearing, the slot stays empty once A ends, so StartPending returns false.
  WorkerController::ClearPending();
  a->LetGo();
  ASSERT_TRUE(a->WaitEnded());
  EXPECT_FALSE(WorkerController::StartPending());
}

// Each follow-up runs as its worker ends and fills the pending slot with the next worker. Cleanup
// sets no follow-up, so the chain stops there.
TEST_F(WorkerControllerTest, FollowUpsChainThroughThePendingSlot) {
  auto repair = Make("repair");
  auto download = Make("download", -1);
  auto cleanup = Make("cleanup");
  repair->followUp = [&] { WorkerController::SetPending(download); };
  download->followUp = [&] { WorkerController::SetPending(cleanup); };
  // As the main dialog does: each end of a worker starts the pending one.
  std::vector<std::shared_ptr<FakeWorker>> chain{repair, download, cleanup};
  WorkerController::Post(repair);
  for (size_t i = 0; i < chain.size(); ++i) {
    ASSERT_EQ(WorkerController::GetCurrentWorker(), chain[i]);
    chain[i]->LetGo();
    ASSERT_TRUE(chain[i]->WaitEnded());
    // Expected to be true after repair and after download, and false after cleanup.
    EXPECT_EQ(WorkerController::StartPending(), i + 1 < chain.size());
  }
  EXPECT_EQ(log_.Take(),
            (Lines{"run repair", "started repair", "on finished repair", "finished repair",
                   "run download", "started download", "on finished download",
                   "finished download", "run cleanup", "started cleanup", "on finished cleanup",
                   "finished cleanup"}));
}

// The first validate finishes while the second Post joins it during the abort. Its follow-up still
// fills the pending slot, and the equal-priority second validate does not replace that pending
// update.
TEST_F(WorkerControllerTest, WorkerFinishingDuringItsAbortStillQueuesItsFollowUp) {
  auto validate = Make("validate", 1);
  auto update = Make("update", 0);
  validate->finishWhenAborted = true;
  validate->followUp = [&] { WorkerController::SetPending(update); };
  WorkerController::Post(validate);
  auto second = Make("second validate", 1);
  WorkerController::Post(second);  // aborts the first; it finishes while joined
  ASSERT_TRUE(validate->WaitEnded());
  EXPECT_EQ(log_.Take(), (Lines{"run validate", "started validate", "confirm validate",
                                "aborted validate", "on finished validate", "finished validate",
                                "run second validate", "started second validate"}));
  second->LetGo();
  ASSERT_TRUE(second->WaitEnded());
  EXPECT_TRUE(WorkerController::StartPending());
  EXPECT_EQ(WorkerController::GetCurrentWorker(), update);
  update->LetGo();
  ASSERT_TRUE(update->WaitEnded());
}

// A is aborted and the pending B is started in one call, which then returns true.
TEST_F(WorkerControllerTest, AbortCurrentAndStartPending) {
  EXPECT_TRUE(WorkerController::AbortCurrent());  // nothing runs
  auto a = Make("A", 1);
  WorkerController::Post(a);
  auto b = Make("B", 0);
  WorkerController::SetPending(b);
  EXPECT_TRUE(WorkerController::AbortCurrentAndStartPending());
  EXPECT_EQ(WorkerController::GetCurrentWorker(), b);
  EXPECT_TRUE(a->WaitEnded());
  b->LetGo();
  ASSERT_TRUE(b->WaitEnded());
  EXPECT_EQ(log_.Take(), (Lines{"run A", "started A", "confirm A", "aborted A", "run B",
                                "started B", "on finished B", "finished B"}));
}

// Workers that end on their own threads at the moment the UI thread replaces
// them: each worker ends exactly one way, and the controller ends idle.
TEST_F(WorkerControllerTest, WorkersEndingWhileReplacedEndExactlyOnce) {
  // Each round races a worker's own end against the next Post, which tries to abort it.
  constexpr int kRounds = 60;
  std::vector<std::shared_ptr<FakeWorker>> workers;
  for (int i = 0; i < kRounds; ++i) {
    auto w = Make("W" + std::to_string(i));
    workers.push_back(w);
    // LetGo comes before Post, so the job may end before, during or after its replacement.
    w->LetGo();  // may finish before, during or after the next Post
    WorkerController::Post(w);
  }
  for (auto& w : workers) ASSERT_TRUE(w->WaitEnded());
  EXPECT_FALSE(WorkerController::HasCurrentWorker());
  Lines lines = log_.Take();
  for (int i = 0; i < kRounds; ++i) {
    const std::string name = "W" + std::to_string(i);
    int ends = 0;
    for (const auto& line : lines) {
      // Only "finished" lines are counted. An aborted worker logs none, so the check is at most
      // one rather than exactly one.
      if (line == "finished " + name) ++ends;
    }
    EXPECT_LE(ends, 1) << name;
  }
}

// Init runs on a thread of main kind and makes it the UI dispatcher's thread. The results are
// stored in atomics and checked on the test thread after Join.
TEST_F(WorkerControllerTest, InitMakesThePoolAndAUiDispatcherThatRunsOnlyWhenPumped) {
  // The UI thread: a thread of the program's own, as the attached main thread is.
  std::atomic<int> ran{0};
  std::atomic<bool> ownedByUi{false};
  std::atomic<int> inlineRuns{-1};
  std::atomic<uint32_t> pendingBeforePump{0};
  std::atomic<int> ranBeforePump{-1};
  KelThread ui(
      [&] {
        WorkerController::Init();
        auto dispatcher = WorkerController::GetUiDispatcher();
        ownedByUi = dispatcher->IsDispatcherThread(KelThread::GetCurrent());
        // From the UI thread itself this must run at once, not wait for a pump.
        dispatcher->PostAndWait([&] { ran.fetch_add(1); });
        inlineRuns = ran.load();
        // The pool call waits until it has run, which brings ran to 2.
        WorkerController::GetThreadPool()->PostAndWait([&] { ran.fetch_add(1); });
        // A plain Post only queues the task: the count is 1 pending and ran stays at 2 until the
        // pump, which brings it to 3.
        dispatcher->Post([&] { ran.fetch_add(1); });
        pendingBeforePump = dispatcher->GetPendingCount();
        ranBeforePump = ran.load();
        WorkerController::PumpDispatcher();
        // Shutdown clears both the pool and the dispatcher, which is why both getters return null
        // afterwards.
        WorkerController::Shutdown();
      },
      "ui", KelThread::kMainKind, true);
  ui.Resume();
  ui.Join();
  EXPECT_TRUE(ownedByUi.load());
  EXPECT_EQ(inlineRuns.load(), 1);
  EXPECT_EQ(pendingBeforePump.load(), 1u);
  EXPECT_EQ(ranBeforePump.load(), 2);
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(WorkerController::GetThreadPool(), nullptr);
  EXPECT_EQ(WorkerController::GetUiDispatcher(), nullptr);
  // With no dispatcher left, pumping is called only to show that the call still returns.
  WorkerController::PumpDispatcher();  // nothing to pump: no harm
}

}  // namespace
