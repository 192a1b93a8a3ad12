// Message boxes: answered by the installed handler on the calling thread, by
// the default button without one, and the handler restored by its swap.
#include "platform/MessageBox.h"
#include "platform/ThreadLocale.h"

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

namespace {

using Kel::Sys::DescribeMessageBox;
using Kel::Sys::MessageBoxIcon;

// The flags the program's boxes use pick their icon, buttons and Escape
// answer; a box without a caption still has a title.
TEST(MessageBoxTest, FlagsPickIconButtonsAndTitle) {
  struct Case {
    uint32_t type;
    const char* caption;
    const char* title;
    MessageBoxIcon icon;
    std::vector<int> answers;
    int escape;
  };
  const Case cases[] = {
      {0x10, "", "Trailgate", MessageBoxIcon::Error, {1}, 1},                        // move failed
      {0x15, "Crash report", "Crash report", MessageBoxIcon::Error, {4, 2}, 2},      // retry sending
      {0x35, "", "Trailgate", MessageBoxIcon::Warning, {4, 2}, 2},                   // folder refused
      {0x34, "", "Trailgate", MessageBoxIcon::Warning, {6, 7}, 0},                   // abort repair?
      {0x1040, "", "Trailgate", MessageBoxIcon::Information, {1}, 1},                // restart after update
      {0x21, "Question", "Question", MessageBoxIcon::Question, {1, 2}, 2},
      {0x0, "", "Trailgate", MessageBoxIcon::None, {1}, 1},                          // internal error
      {0x23, "", "Trailgate", MessageBoxIcon::Question, {6, 7, 2}, 2},
      {0x2, "", "Trailgate", MessageBoxIcon::None, {3, 4, 5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Kel::Sys::MessageBoxLook look = DescribeMessageBox(c.caption, c.type, 0x409);
    EXPECT_EQ(look.title, c.title);
    EXPECT_EQ(look.icon, c.icon);
    std::vector<int> answers;
    for (const auto& button : look.buttons) {
      answers.push_back(button.answer);
      EXPECT_FALSE(button.label.empty());
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(look.escapeAnswer, c.escape);
  }
}

// The buttons speak the program's languages, as the system's boxes do.
TEST(MessageBoxTest, ButtonsAreLabelledInTheLanguage) {
  struct Case {
    uint32_t lcid;
    uint32_t type;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {0x409, 0x35, {"&Retry", "Cancel"}},
      {0x407, 0x35, {"&Wiederholen", "Abbrechen"}},
      {0x40C, 0x24, {"&Oui", "&Non"}},
      {0x40A, 0x01, {"Aceptar", "Cancelar"}},
      {0xC07, 0x04, {"&Ja", "&Nein"}},        // German as spoken in Austria
      {0x41D, 0x01, {"OK", "Cancel"}},        // Swedish: no table, English
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    std::vector<std::string> labels;
    for (const auto& button : DescribeMessageBox("", c.type, c.lcid).buttons) labels.push_back(button.label);
    EXPECT_EQ(labels, c.labels);
  }
  // Without a language given, the calling thread's.
  const uint32_t before = Kel::Sys::GetThreadLocale();
  Kel::Sys::SetThreadLocale(0x407);
  EXPECT_EQ(DescribeMessageBox("", 0x1).buttons.at(1).label, "Abbrechen");
  Kel::Sys::SetThreadLocale(before);
}

}  // namespace
