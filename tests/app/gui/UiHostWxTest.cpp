// The wx host under a real X server: messages from other threads, sends that
// must not hang, timers and boxes inside nested loops.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/timer.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/UiHost.h"
#include "tests/app/gui/WxTestEnvironment.h"

namespace {

using namespace Kel::Ui;
using Kel::Test::RunLoopUntil;
using Kel::Test::WxHost;

// Records each message id it receives. Without `onMessage`, it answers `wParam + 1`, so a send
// with 41 gets 42.
class Recorder final : public IMessageTarget {
 public:
  intptr_t OnMessage(const Message& message) override {
    seen.push_back(message.id);
    if (onMessage) return onMessage(message);
    return static_cast<intptr_t>(message.wParam) + 1;
  }
  std::vector<uint32_t> seen;
  std::function<intptr_t(const Message&)> onMessage;
};

TEST(WxUiHostTest, PostsFromOtherThreadsArriveInOrderOnTheUiThread) {
  Recorder target;
  std::thread::id handlerThread;
  target.onMessage = [&](const Message&) {
    handlerThread = std::this_thread::get_id();
    return intptr_t{1};
  };
  // Registers the target with the host, which gives it a window id.
  const WindowId id = WxHost().Register(&target);
  std::thread poster([id] {
    for (uint32_t i = 0; i < 50; ++i) PostMessage(id, Message{kWmApp + i, 0, 0, {}});
  });
  // Joining first means all 50 posts are queued before the loop is pumped.
  poster.join();
  ASSERT_TRUE(RunLoopUntil([&] { return target.seen.size() == 50; }));
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(target.seen[i], kWmApp + i);
  // The handler runs on the thread that pumps the loop, not on the thread that posted.
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
  WxHost().Unregister(id);
  // After `Unregister`, posting to the id returns false.
  EXPECT_FALSE(PostMessage(id, Message{kWmApp, 0, 0, {}}));
}

TEST(WxUiHostTest, SendFromAWorkerGetsTheHandlersAnswer) {
  Recorder target;
  const WindowId id = WxHost().Register(&target);
  // `Send` blocks the worker until the UI thread handles the message. The pumping loop below lets
  // that happen.
  auto answer = std::async(std::launch::async, [id] { return WxHost().Send(id, Message{kWmApp + 0xA, 41, 0, "q"}); });
  ASSERT_TRUE(RunLoopUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), 42);
  WxHost().Unregister(id);
}

TEST(WxUiHostTest, ASendWhoseTargetGoesAwayIsAnsweredWithZero) {
  Recorder target;
  const WindowId id = WxHost().Register(&target);
  std::atomic<bool> started{false};
  auto answer = std::async(std::launch::async, [&] {
    started = true;
    return WxHost().Send(id, Message{kWmApp + 0xA, 5, 0, {}});
  });
  // The window goes before the loop ever runs the send.
  while (!started) std::this_thread::yield();
  while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    WxHost().Unregister(id);
  }
  EXPECT_EQ(answer.get(), 0);
  // The handler never ran, and the answer is 0.
  EXPECT_TRUE(target.seen.empty());
}

TEST(WxUiHostTest, TimerAndPostsRunWhileAMessageBoxIsOpen) {
  Recorder target;
  const WindowId id = WxHost().Register(&target);
  // Timer 100 fires every 20 ms.
  WxHost().SetTimer(id, 100, 20);
  int timerTicks = 0;
  bool postSeen = false;
  target.onMessage = [&](const Message& m) {
    if (m.id == kWmTimer && m.wParam == 100) ++timerTicks;
    if (m.id == kWmApp + 0x9) postSeen = true;
    return intptr_t{1};
  };
  // The box's own nested loop must run both; the hook stands in for the box
  // and runs a nested loop as a real one does.
  WxHost().SetMessageBoxHookForTesting([&](const std::string&, const std::string&, uint32_t) {
    // The post comes from another thread while the box is "open". Both it and at least two timer
    // ticks must arrive inside this nested loop.
    std::thread([id] { PostMessage(id, Message{kWmApp + 0x9, 0, 0, {}}); }).join();
    EXPECT_TRUE(RunLoopUntil([&] { return postSeen && timerTicks >= 2; }));
    return kIdOk;
  });
  EXPECT_EQ(WxHost().MessageBox("text", "caption", kMbOk), kIdOk);
  // The hook is cleared so later tests get the real boxes.
  WxHost().SetMessageBoxHookForTesting({});
  WxHost().KillTimer(id, 100);
  WxHost().Unregister(id);
  EXPECT_TRUE(postSeen);
  EXPECT_GE(timerTicks, 2);
}

TEST(WxUiHostTest, ABoxAskedFromAWorkerIsShownOnTheUiThread) {
  std::thread::id boxThread;
  WxHost().SetMessageBoxHookForTesting([&](const std::string& text, const std::string&, uint32_t flags) {
    boxThread = std::this_thread::get_id();
    EXPECT_EQ(text, "Retry?");
    EXPECT_EQ(flags, kMbRetryCancel | kMbIconExclamation);
    return kIdRetry;
  });
  // The worker calls the plain function. The hook must still run on the thread that pumps the
  // loop.
  auto answer = std::async(std::launch::async, [] { return ShowMessageBox("Retry?", "", 0x35); });
  ASSERT_TRUE(RunLoopUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), kIdRetry);
  EXPECT_EQ(boxThread, std::this_thread::get_id());
  WxHost().SetMessageBoxHookForTesting({});
}

}  // namespace
