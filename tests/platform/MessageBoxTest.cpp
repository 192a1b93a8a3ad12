// Message boxes: answered by the installed handler on the calling thread, by
// the default button without one, and the handler restored by its swap.
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Kel::Sys;

TEST(MessageBoxTest, WithoutHandlerTheDefaultButtonAnswers) {
  const MessageBoxHandler previous = SetMessageBoxHandler({});
  EXPECT_EQ(ShowMessageBox("text", "caption", kMessageBoxOk), kMessageBoxIdOk);
  EXPECT_EQ(ShowMessageBox("text", "caption", kMessageBoxOkCancel), kMessageBoxIdOk);
  EXPECT_EQ(ShowMessageBox("text", "caption", kMessageBoxYesNo), kMessageBoxIdYes);
  SetMessageBoxHandler(previous);
}

TEST(MessageBoxTest, HandlerSeesEveryBoxOnItsThreadUntilReplaced) {
  std::vector<std::string> seen;
  std::thread::id handlerThread;
  const MessageBoxHandler previous =
      SetMessageBoxHandler([&](const std::string& text, const std::string& caption, uint32_t type) {
        seen.push_back(caption + "|" + text + "|" + std::to_string(type));
        handlerThread = std::this_thread::get_id();
        return kMessageBoxIdNo;
      });
  std::thread::id caller;
  std::thread([&] {
    caller = std::this_thread::get_id();
    EXPECT_EQ(ShowMessageBox("Line one\nline two", "Error", kMessageBoxYesNo), kMessageBoxIdNo);
  }).join();
  EXPECT_EQ(handlerThread, caller);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Error|Line one\nline two|4");

  // The swap hands back the handler it replaces.
  const MessageBoxHandler mine = SetMessageBoxHandler(previous);
  ASSERT_TRUE(static_cast<bool>(mine));
  EXPECT_EQ(mine("t", "c", kMessageBoxOk), kMessageBoxIdNo);
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
