// Message boxes on the X server: each shows the icon its flags ask for and a
// title (the program's name when the caller gave none, as the move-failure
// box does), and answers with the button pressed. The title is read back from
// the X server with xdotool; KEL_SHOT_DIR keeps a picture of each box.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <wx/uiaction.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/DialogTemplates.h"
#include "platform/DialogView.h"
#include "platform/PropertySheetView.h"
#include "platform/ThreadLocale.h"
#include "platform/UiHost.h"
#include "platform/wx/WxDialogView.h"
#include "platform/wx/WxMessageBox.h"
#include "platform/wx/WxPropertySheet.h"
#include "platform/wx/WxTextFit.h"
#include "tests/app/gui/WxTestEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace Kel::Ui;
using Kel::Test::ModalWatchdog;
using Kel::Test::RunLoopUntil;
using Kel::Test::RunProgram;
using Kel::Test::WxHost;

Wx::WxMessageBox* OpenBox() {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* box = dynamic_cast<Wx::WxMessageBox*>(w);
    if (box != nullptr && box->IsShown()) return box;
  }
  return nullptr;
}

template <typename W>
W* Find(wxWindow* parent, const std::function<bool(W*)>& match) {
  for (wxWindow* w : parent->GetChildren()) {
    auto* found = dynamic_cast<W*>(w);
    if (found != nullptr && match(found)) return found;
  }
  return nullptr;
}

// The box's answer. A box still open after a while (a check in the box's
// loop failed, or a key went elsewhere) ends without one (0), and the test
// fails instead of waiting for ever.
int Answer(const std::string& text, const std::string& caption, uint32_t flags) {
  ModalWatchdog watchdog("the message box", [] { return OpenBox() != nullptr; }, [] { OpenBox()->EndModal(0); });
  return WxHost().MessageBox(text, caption, flags);
}

class MessageBoxWxTest : public ::testing::Test {
 protected:
  void SetUp() override { Kel::Sys::SetThreadLocale(0x409); }
  void TearDown() override { Kel::Sys::SetThreadLocale(0); }
};

TEST_F(MessageBoxWxTest, ABoxShowsTheIconItsFlagsAskForAndATitle) {
  struct Case {
    uint32_t flags;
    const char* caption;
    const char* title;
    const char* icon;  // the picture's name; "" for none
    const char* press;
    int answer;
  };
  const Case cases[] = {
      {kMbIconError, "", "Trailgate", "error", "OK", kIdOk},
      {kMbRetryCancel | kMbIconExclamation, "", "Trailgate", "warning", "Cancel", kIdCancel},
      {kMbRetryCancel | kMbIconExclamation, "", "Trailgate", "warning", "&Retry", kIdRetry},
      {kMbYesNo | kMbIconQuestion, "Repair", "Repair", "question", "&No", kIdNo},
      {kMbIconInformation | kMbSystemModal, "", "Trailgate", "information", "OK", kIdOk},
      {kMbOk, "", "Trailgate", "", "OK", kIdOk},
      {kMbYesNo | kMbIconExclamation, "", "Trailgate", "warning", "&Ja", kIdYes},  // in German
  };
  const std::string text = "Failed to move planet data: Please Contact support if the problem persists.";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + " " + c.press);
    if (std::string(c.press) == "&Ja") Kel::Sys::SetThreadLocale(0x407);
    wxTheApp->CallAfter([&] {
      Wx::WxMessageBox* box = nullptr;
      EXPECT_TRUE(RunLoopUntil([&] { return (box = OpenBox()) != nullptr; }, std::chrono::seconds(3)));
      // The window manager's view of the title.
      EXPECT_TRUE(RunLoopUntil(
          [&] {
            return RunProgram({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + c.title + "$"})
                       .exitCode == 0;
          },
          std::chrono::seconds(3)));
      if (box == nullptr) {
        RunProgram({"xdotool", "key", "Escape"});  // whatever box there is
        return;
      }
      EXPECT_EQ(box->GetTitle(), c.title);
      auto* picture = Find<wxStaticBitmap>(box, [](wxStaticBitmap*) { return true; });
      if (*c.icon == '\0') {
        EXPECT_EQ(picture, nullptr);
      } else {
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->GetName(), c.icon);
        EXPECT_TRUE(picture->GetBitmap().IsOk());
        EXPECT_GE(picture->GetBitmap().GetWidth(), 32);
        // The text stands beside the picture, not over it.
        auto* message = Find<wxStaticText>(box, [](wxStaticText*) { return true; });
        ASSERT_NE(message, nullptr);
        EXPECT_GE(message->GetPosition().x, picture->GetRect().GetRight());
      }
      // Wrapped into lines, the words the caller gave.
      EXPECT_TRUE(Find<wxStaticText>(box, [&](wxStaticText* t) {
                    wxString shown = t->GetLabel();
                    shown.Replace("\n", " ");
                    return shown == text;
                  }) != nullptr);
      RunLoopUntil([] { return false; }, std::chrono::milliseconds(200));
      if (const char* dir = std::getenv("KEL_SHOT_DIR")) {
        RunProgram({"import", "-window", "root", std::string(dir) + "/box-" + std::to_string(c.flags) + ".png"});
      }
      auto* button = Find<wxButton>(box, [&](wxButton* b) { return b->GetLabel() == c.press; });
      ASSERT_NE(button, nullptr);
      wxCommandEvent click(wxEVT_BUTTON, button->GetId());
      click.SetEventObject(button);
      button->GetEventHandler()->ProcessEvent(click);
    });
    EXPECT_EQ(Answer(text, c.caption, c.flags), c.answer);
  }
}

// A text too long for the screen scrolls in the box: the box stays within
// the screen's work area, all its words are there, and its buttons lie
// inside it.
TEST_F(MessageBoxWxTest, ALongTextKeepsTheBoxOnTheScreen) {
  std::string text;
  for (int i = 1; i <= 120; ++i) text += "Line " + std::to_string(i) + " of a long report.\n";
  wxTheApp->CallAfter([&] {
    Wx::WxMessageBox* box = nullptr;
    ASSERT_TRUE(RunLoopUntil([&] { return (box = OpenBox()) != nullptr; }, std::chrono::seconds(3)));
    RunLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    const wxRect area = Wx::ScreenWorkArea(box);
    const wxRect outer = box->GetScreenRect();
    EXPECT_TRUE(area.Contains(outer)) << outer.x << "," << outer.y << " " << outer.width << "x" << outer.height
                                      << " outside " << area.width << "x" << area.height;
    auto* scrolled = Find<wxTextCtrl>(box, [](wxTextCtrl*) { return true; });
    EXPECT_TRUE(scrolled != nullptr && std::string(scrolled->GetValue().utf8_str()) == text);
    auto* button = Find<wxButton>(box, [](wxButton* b) { return b->GetLabel() == "OK"; });
    EXPECT_NE(button, nullptr);
    if (button != nullptr) {
      const wxSize room = box->GetClientSize();
      const wxRect r = button->GetRect();
      EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.GetRight() < room.x && r.GetBottom() < room.y)
          << r.x << "," << r.y << " in " << room.x << "x" << room.y;
    }
    if (const char* dir = std::getenv("KEL_SHOT_DIR")) {
      RunProgram({"import", "-window", "root", std::string(dir) + "/box-long.png"});
    }
    box->EndModal(kIdOk);
  });
  EXPECT_EQ(Answer(text, "", kMbIconError), kIdOk);
}

// Escape answers as Cancel where the box has one, as OK in a box of OK alone.
TEST_F(MessageBoxWxTest, EscapeAnswersAsTheBoxsCancel) {
  for (const auto& [flags, answer] : {std::pair<uint32_t, int>{kMbRetryCancel, kIdCancel}, {kMbOk, kIdOk}}) {
    wxTheApp->CallAfter([] {
      Wx::WxMessageBox* box = nullptr;
      ASSERT_TRUE(RunLoopUntil([&] { return (box = OpenBox()) != nullptr; }, std::chrono::seconds(3)));
      wxKeyEvent key(wxEVT_CHAR_HOOK);
      key.m_keyCode = WXK_ESCAPE;
      box->GetEventHandler()->ProcessEvent(key);
    });
    EXPECT_EQ(Answer("Escape?", "", flags), answer);
  }
}

// Return, pressed as a user does, takes the first button.
TEST_F(MessageBoxWxTest, ReturnTakesTheFirstButton) {
  wxTheApp->CallAfter([] {
    ASSERT_TRUE(RunLoopUntil([] { return OpenBox() != nullptr; }, std::chrono::seconds(3)));
    RunLoopUntil([] { return false; }, std::chrono::milliseconds(300));  // the window manager focuses it
    RunProgram({"xdotool", "key", "Return"});
  });
  EXPECT_EQ(Answer("Retry?", "", kMbRetryCancel | kMbIconExclamation), kIdRetry);
}

// The client area of the shown window titled `title`, as the X server has it.
std::optional<wxRect> PlaceOf(const std::string& title) {
  std::istringstream ids(RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).out);
  std::string id;
  if (!(ids >> id)) return std::nullopt;
  std::istringstream lines(RunProgram({"xdotool", "getwindowgeometry", "--shell", id}).out);
  wxRect place;
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int value = std::atoi(line.c_str() + eq + 1);
    const std::string key = line.substr(0, eq);
    if (key == "X") place.x = value;
    if (key == "Y") place.y = value;
    if (key == "WIDTH") place.width = value;
    if (key == "HEIGHT") place.height = value;
  }
  return place;
}

// Where a box was and what it answered.
struct BoxSeen {
  wxPoint offset{10000, 10000};  // of its centre from its owner's (none: not seen)
  int answer = -1;
};

// What a player does to answer a box: a key (it reaches the box only if the
// box has the focus), or a click on the button with the label.
struct Press {
  std::string key;
  std::string button;
};

// Inside the box's loop: once it shows and the window manager has placed it,
// notes its centre against its owner's, then answers as `press` says.
void MeasureBoxThenPress(const std::string& ownerTitle, const Press& press, BoxSeen& seen) {
  wxTheApp->CallAfter([ownerTitle, press, &seen] {
    ASSERT_TRUE(RunLoopUntil([] { return OpenBox() != nullptr; }, std::chrono::seconds(5)));
    std::optional<wxRect> box;
    EXPECT_TRUE(RunLoopUntil([&] { return (box = PlaceOf("Trailgate")).has_value(); }, std::chrono::seconds(5)));
    RunLoopUntil([] { return false; }, std::chrono::milliseconds(400));  // placed and focused by the manager
    box = PlaceOf("Trailgate");
    const std::optional<wxRect> owner = PlaceOf(ownerTitle);
    ASSERT_TRUE(box && owner);
    const wxPoint boxCentre(box->x + box->width / 2, box->y + box->height / 2);
    const wxPoint ownerCentre(owner->x + owner->width / 2, owner->y + owner->height / 2);
    seen.offset = boxCentre - ownerCentre;
    if (const char* dir = std::getenv("KEL_SHOT_DIR")) {
      static int shots = 0;
      RunProgram({"import", "-window", "root", std::string(dir) + "/box-owner-" + std::to_string(++shots) + ".png"});
    }
    if (!press.key.empty()) {
      RunProgram({"xdotool", "key", press.key});
      return;
    }
    auto* button = Find<wxButton>(OpenBox(), [&](wxButton* b) { return b->GetLabel() == press.button; });
    ASSERT_NE(button, nullptr) << press.button;
    wxUIActionSimulator mouse;
    mouse.MouseMove(button->GetScreenPosition() + wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
    mouse.MouseClick();
  });
}

void ExpectCentred(const BoxSeen& seen, const char* which) {
  // Frames of the same window manager: the centres meet within a few pixels.
  EXPECT_LE(std::abs(seen.offset.x), 8) << which << ": " << seen.offset.x << "," << seen.offset.y;
  EXPECT_LE(std::abs(seen.offset.y), 8) << which << ": " << seen.offset.x << "," << seen.offset.y;
}

// Moves the shown top-level window so that its centre lies at `centre`.
void CentreAt(wxWindow* window, const wxPoint& centre) {
  const wxSize size = window->GetSize();
  window->Move(centre.x - size.x / 2, centre.y - size.y / 2);
  RunLoopUntil([] { return false; }, std::chrono::milliseconds(300));
}

// A box opens centred on the window it belongs to and takes the keyboard:
// asked from a sheet's OK, pressed with the pointer (which rests on the
// button, the button having the focus), again at once after Retry, and from
// the main window just after the sheet has gone (nothing has the focus).
// The two windows stand away from the screen's centre and from each other,
// where a box centred on them still fits a small screen.
TEST_F(MessageBoxWxTest, ABoxOpensCentredOnItsWindowWithTheKeyboard) {
  struct Sheet final : IPropertySheetEvents {
    BoxSeen seen[2];
    int OnOK() override {
      const Press presses[2] = {{"", "&Retry"}, {"Escape", ""}};
      for (int i = 0; i < 2; ++i) {
        MeasureBoxThenPress("Sheet of the test", presses[i], seen[i]);
        seen[i].answer = Answer("The folder cannot be made.", "", kMbRetryCancel | kMbIconExclamation);
        if (seen[i].answer != kIdRetry) break;
      }
      return kIdOk;
    }
    int OnCancel() override { return kIdCancel; }
  } sheetEvents;
  IDialogEvents ownerEvents;
  IPropertyPageEvents pageEvents;
  BoxSeen afterSheet;
  int sheetResult = -1;

  std::unique_ptr<IDialogView> owner = CreateDialogView(kIddAbout, ownerEvents);
  ASSERT_NE(owner, nullptr);
  wxTheApp->CallAfter([&] {
    wxWindow* ownerWindow = Wx::GetModalTop();
    ASSERT_NE(ownerWindow, nullptr);
    const wxRect area = Wx::ScreenWorkArea(ownerWindow);
    const wxPoint middle(area.x + area.width / 2, area.y + area.height / 2);
    CentreAt(ownerWindow, middle + wxPoint(60, 100));

    PropertyPageSpec page;
    page.caption = "Page";
    page.events = &pageEvents;
    std::unique_ptr<IPropertySheetView> sheet = CreatePropertySheetView("Sheet of the test", {page}, 0, sheetEvents);
    ASSERT_NE(sheet, nullptr);
    wxTheApp->CallAfter([middle] {
      Wx::WxPropertySheet* open = Wx::GetOpenPropertySheet();
      ASSERT_NE(open, nullptr);
      CentreAt(open, middle - wxPoint(60, 100));
      // A player's click on OK.
      wxWindow* ok = open->FindWindow(wxID_OK);
      ASSERT_NE(ok, nullptr);
      wxUIActionSimulator mouse;
      mouse.MouseMove(ok->GetScreenPosition() + wxPoint(ok->GetSize().x / 2, ok->GetSize().y / 2));
      mouse.MouseClick();
    });
    {
      ModalWatchdog watchdog("the sheet", [] { return Wx::GetOpenPropertySheet() != nullptr; },
                             [] { Wx::GetOpenPropertySheet()->EndModal(kIdCancel); });
      sheetResult = sheet->DoModal();
    }
    sheet.reset();
    // The move's end, told once the sheet has gone.
    MeasureBoxThenPress("About Trailgate", {"Return", ""}, afterSheet);
    afterSheet.answer = Answer("Failed to move planet data.", "", kMbIconError);
    owner->EndDialog(kIdOk);
  });
  {
    ModalWatchdog watchdog("the owner", [&] { return owner->IsShown(); }, [&] { owner->EndDialog(kIdCancel); },
                           std::chrono::seconds(120));
    owner->DoModal();
  }
  EXPECT_EQ(sheetResult, kIdOk);
  EXPECT_EQ(sheetEvents.seen[0].answer, kIdRetry);
  ExpectCentred(sheetEvents.seen[0], "the first question");
  EXPECT_EQ(sheetEvents.seen[1].answer, kIdCancel);
  ExpectCentred(sheetEvents.seen[1], "the question after Retry");
  EXPECT_EQ(afterSheet.answer, kIdOk);
  ExpectCentred(afterSheet, "the box after the sheet");
}

}  // namespace
