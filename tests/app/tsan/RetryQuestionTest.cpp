// The retry question comes from a worker thread that blocks until the user
// answers; what the dialog does meanwhile must neither abort that worker nor
// leave it waiting for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/app/MainDialogFixture.h"

namespace Kel::Test {
namespace {

namespace Ui = Kel::Ui;
using namespace std::chrono_literals;

TEST_F(MainDialogTest, ACloseDuringTheRetryQuestionWaitsForTheAnswer) {
  Open();
  ASSERT_TRUE(world_->askRetry);
  std::atomic<bool> questionOpen{false};
  std::atomic<bool> abortedWhileAsking{false};
  auto& s = *services_;
  auto abort = s.abortCurrentWorker;
  s.abortCurrentWorker = [&, abort] {
    if (questionOpen) abortedWhileAsking = true;
    return abort();
  };
  host_.host().AnswerBoxes({Ui::kIdRetry});
  host_.host().onBox = [&](const RecordedBox& box) {
    EXPECT_EQ(box.text, "Could not write the file.");
    EXPECT_EQ(box.flags, 0x35u);
    questionOpen = true;
    // What the box's own loop would handle meanwhile: the posted close.
    host_.host().DrainPosted();
    questionOpen = false;
  };
  auto answer = std::async(std::launch::async, [&] { return world_->askRetry("Could not write the file."); });
  ASSERT_TRUE(host_.host().WaitQueued(1, 10s));
  host_.host().Post(Kel::CTrailgateDlg::GetInstance(), Msg(Ui::kWmClose));
  ASSERT_TRUE(host_.host().DrainUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_TRUE(answer.get());
  EXPECT_FALSE(abortedWhileAsking);
  // The close runs once the answer is given.
  ASSERT_TRUE(host_.host().DrainUntil([&] { return View().ended(); }, 10s));
  EXPECT_TRUE(world_->Called("abort"));
}

TEST_F(MainDialogTest, ARetryQuestionToADialogThatGoesAwayIsAnsweredNo) {
  Open();
  auto ask = world_->askRetry;
  auto answer = std::async(std::launch::async, [ask] { return ask("Retry?"); });
  ASSERT_TRUE(host_.host().WaitQueued(1, 10s));
  dialog_.reset();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  EXPECT_TRUE(host_.host().Boxes().empty());
}

TEST_F(MainDialogTest, WorkerCallbacksFromManyThreadsDuringTeardownAreDropped) {
  Open();
  auto failed = world_->finished;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 2000 && !stop; ++n) {
        failed(false);
        Kel::PostToMainWindow(Kel::kMsgBackgroundStatusChanged, 0, 0);
      }
    });
  }
  host_.host().DrainPosted();
  dialog_.reset();
  stop = true;
  for (auto& t : threads) t.join();
  host_.host().DrainPosted();
  EXPECT_EQ(host_.host().QueuedCount(), 0u);
}

}  // namespace
}  // namespace Kel::Test
