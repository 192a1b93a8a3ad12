// The worker controller's callbacks wired as the main dialog wires them: the
// end of a worker, finished or failed, reaches the dialog as one posted
// message from the worker's own thread.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/update/tsan/FakeWorker.h"
#include "update/MainWindowLink.h"
#include "update/WorkerController.h"

namespace {

using Kel::Test::FakeWorker;
using Kel::Test::Log;
using Kel::Test::Outcome;

// Stands in for the main window. Post runs on the worker's thread while Seen runs on the test
// thread, so both take the mutex.
class RecordingLink : public Kel::MainWindowLink {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t) override {
    std::lock_guard<std::mutex> guard(mutex_);
    seen_.push_back({message, wParam});
  }
  // Returns a copy made under the lock, so the test can walk it without racing a late post.
  std::vector<std::pair<uint32_t, uintptr_t>> Seen() {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uintptr_t>> seen_;
};

TEST(WorkerEndedMessagesTest, EveryEndOfAWorkerPostsWorkerEndedOnce) {
  WorkerController::ResetForTesting();
  RecordingLink link;
  Kel::SetMainWindowLink(&link);
  // Both callbacks post the same message with wParam 0, so a finished end and a failed end look
  // the same to the dialog.
  WorkerController::SetFinishedCallback([](std::shared_ptr<Kel::ICLWorker>) {
    Kel::PostToMainWindow(Kel::kMsgWorkerEnded, 0, 0);
  });
  WorkerController::SetFailedCallback(
      [](bool) { Kel::PostToMainWindow(Kel::kMsgWorkerEnded, 0, 0); });
  // Any retry question is answered false, so each failing outcome is expected to end its worker
  // after a single post.
  WorkerController::SetAskRetryCallback([](const char*) { return false; });

  Log log;
  std::vector<std::shared_ptr<FakeWorker>> workers;
  // One worker per outcome, each waited on before the next starts: three ends, so exactly three
  // posts are expected.
  for (Outcome outcome : {Outcome::Finish, Outcome::FailFile, Outcome::FailPlain}) {
    auto w = std::make_shared<FakeWorker>(log, "W", 0);
    workers.push_back(w);
    w->outcomes = {outcome};
    WorkerController::Post(w);
    w->LetGo();
    ASSERT_TRUE(w->WaitEnded());
  }
  const auto seen = link.Seen();
  EXPECT_EQ(seen.size(), 3u);
  for (const auto& [message, wParam] : seen) {
    EXPECT_EQ(message, Kel::kMsgWorkerEnded);
    EXPECT_EQ(wParam, 0u);
  }
  // Unhooks the link before the local `link` is destroyed, then clears the controller for later
  // tests.
  Kel::SetMainWindowLink(nullptr);
  WorkerController::ResetForTesting();
}

}  // namespace
