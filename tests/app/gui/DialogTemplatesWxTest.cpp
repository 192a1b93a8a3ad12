// Every dialog template builds its window with the controls the models
// address by id, of the kind the model expects.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include <functional>
#include <vector>

#include "platform/DialogTemplates.h"
#include "platform/wx/WxCustomButton.h"
#include "platform/wx/WxCustomProgressbar.h"
#include "platform/wx/WxDialogView.h"
#include "tests/app/gui/WxTestEnvironment.h"

namespace {

using namespace Kel::Ui;
using Kel::Ui::Wx::WxDialogView;

// Each value names the wx class a control must be, tested in IsKind by dynamic_cast.
enum class Kind { Button, Text, Edit, Choice, Progress, Web, CustomButton, CustomProgress };

// True when `w` is, or derives from, the class its kind names; a null `w` fails every cast and
// gives false.
bool IsKind(wxWindow* w, Kind kind) {
  switch (kind) {
    case Kind::Button:
      return dynamic_cast<wxButton*>(w) != nullptr;
    case Kind::Text:
      return dynamic_cast<wxStaticText*>(w) != nullptr;
    case Kind::Edit:
      return dynamic_cast<wxTextCtrl*>(w) != nullptr;
    case Kind::Choice:
      return dynamic_cast<wxChoice*>(w) != nullptr;
    case Kind::Progress:
      return dynamic_cast<wxGauge*>(w) != nullptr;
    case Kind::Web:
      return dynamic_cast<wxWebView*>(w) != nullptr;
    case Kind::CustomButton:
      return dynamic_cast<Kel::Ui::Wx::WxCustomButton*>(w) != nullptr;
    case Kind::CustomProgress:
      return dynamic_cast<Kel::Ui::Wx::WxCustomProgressbar*>(w) != nullptr;
  }
  // Reached only for a value outside the enum.
  return false;
}

// One template id with the control ids and kinds its window must hold; the window may hold further
// controls.
struct TemplateCase {
  int templateId;
  std::vector<std::pair<int, Kind>> controls;
};

// An event sink that overrides nothing, enough for building views that no test drives.
class NoEvents final : public IDialogEvents {};

TEST(DialogTemplatesWxTest, EachTemplateHasItsControls) {
  const std::vector<TemplateCase> cases = {
      {kIddMain,
       {{kIdcLaunch, Kind::CustomButton}, {kIdcTools, Kind::CustomButton}, {kIdcBrowser, Kind::Web},
        {kIdcProgress, Kind::CustomProgress}, {kIdcStatus, Kind::Text}, {kIdcTimeRemaining, Kind::Text},
        {kIdcSpeed, Kind::Text}, {kIdcSizes, Kind::Text}}},
      {kIddAbout, {{kIdcAboutOk, Kind::Button}, {kIdcAboutText, Kind::Text}}},
      {kIddTerms, {{kIdcBrowser, Kind::Web}, {kIdcTermsAccept, Kind::Button}, {kIdcTermsDecline, Kind::Button}}},
      {kIddError,
       {{kIdcErrorOk, Kind::Button}, {kIdcErrorCancel, Kind::Button}, {kIdcErrorMessageHeader, Kind::Text},
        {kIdcErrorDescriptionHeader, Kind::Text}, {kIdcErrorSuggestionsHeader, Kind::Text},
        {kIdcErrorMessage, Kind::Edit}, {kIdcErrorDescription, Kind::Edit}, {kIdcErrorSuggestions, Kind::Edit}}},
      {kIddLanguage, {{kIdcLanguageCombo, Kind::Choice}, {kIdcLanguageText, Kind::Text}, {kIdcLanguageOk, Kind::Button}}},
  };
  // SCOPED_TRACE tags each failure with the template id; an ASSERT in the loop ends the whole test
  // at the first missing control.
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.templateId);
    NoEvents events;
    std::unique_ptr<IDialogView> view = CreateDialogView(c.templateId, events);
    ASSERT_NE(view, nullptr);
    auto* dialog = dynamic_cast<WxDialogView*>(view.get());
    ASSERT_NE(dialog, nullptr);
    for (const auto& [id, kind] : c.controls) {
      wxWindow* control = dialog->FindWindow(id);
      ASSERT_NE(control, nullptr) << id;
      EXPECT_TRUE(IsKind(control, kind)) << id;
      // The view interface must know each id that FindWindow finds.
      EXPECT_TRUE(view->HasItem(id)) << id;
    }
    // 4242 is an id none of these templates lists: the view denies having it, and setting its text
    // reports failure.
    EXPECT_FALSE(view->HasItem(4242));
    EXPECT_FALSE(view->SetItemText(4242, "x"));
  }
}

TEST(DialogTemplatesWxTest, TheMainWindowIsDarkWithLightText) {
  NoEvents events;
  std::unique_ptr<IDialogView> view = CreateDialogView(kIddMain, events);
  auto* dialog = dynamic_cast<WxDialogView*>(view.get());
  ASSERT_NE(dialog, nullptr);
  // The window's background and the status text's foreground are compared as exact RGB values.
  EXPECT_EQ(dialog->GetBackgroundColour(), wxColour(70, 70, 70));
  EXPECT_EQ(dialog->FindWindow(kIdcStatus)->GetForegroundColour(), wxColour(231, 231, 231));
}

// The main window's own controls answer the view interface: the buttons
// carry their icons and take texts and the enabled state, the bar its range,
// position and marquee.
TEST(DialogTemplatesWxTest, TheMainWindowsCustomControlsFollowTheView) {
  NoEvents events;
  std::unique_ptr<IDialogView> view = CreateDialogView(kIddMain, events);
  auto* dialog = dynamic_cast<WxDialogView*>(view.get());
  ASSERT_NE(dialog, nullptr);
  struct IconCase {
    int id;
    uint16_t icon, disabledIcon;
  };
  // Both buttons share bitmap 188 and differ only in their two icon ids, the second being the one
  // the case names disabledIcon.
  for (const IconCase& c : {IconCase{kIdcLaunch, 196, 199}, IconCase{kIdcTools, 198, 201}}) {
    auto* button = dynamic_cast<Kel::Ui::Wx::WxCustomButton*>(dialog->FindWindow(c.id));
    ASSERT_NE(button, nullptr) << c.id;
    EXPECT_EQ(button->Model().GetIconId(0), c.icon);
    EXPECT_EQ(button->Model().GetIconId(1), c.disabledIcon);
    EXPECT_EQ(button->Model().GetBitmapId(), 188);
    // Text and enabled state are written and read back through the view interface; enabling is
    // toggled both ways, so a control stuck in either state fails.
    EXPECT_TRUE(view->SetItemText(c.id, "Start"));
    EXPECT_EQ(view->GetItemText(c.id), "Start");
    EXPECT_TRUE(view->EnableItem(c.id, false));
    EXPECT_FALSE(view->IsItemEnabled(c.id));
    EXPECT_TRUE(view->EnableItem(c.id, true));
    EXPECT_TRUE(view->IsItemEnabled(c.id));
  }
  auto* bar = dynamic_cast<Kel::Ui::Wx::WxCustomProgressbar*>(dialog->FindWindow(kIdcProgress));
  ASSERT_NE(bar, nullptr);
  // The range is set before the position, and the bar's own model must then hold 42; marquee is
  // switched on and off to show both calls reach the model.
  EXPECT_TRUE(view->SetProgressRange(kIdcProgress, 0, 100));
  EXPECT_TRUE(view->SetProgressPos(kIdcProgress, 42));
  EXPECT_EQ(bar->Model().GetPos(), 42);
  EXPECT_TRUE(view->SetProgressMarquee(kIdcProgress, true, 50));
  EXPECT_TRUE(bar->Model().IsMarquee());
  EXPECT_TRUE(view->SetProgressMarquee(kIdcProgress, false, 50));
  EXPECT_FALSE(bar->Model().IsMarquee());
}

// A dialog that ends itself while it initialises (the language dialog with
// one language) still returns the value it ended with.
TEST(DialogTemplatesWxTest, EndingDuringInitialisationReturnsThatResult) {
  // `view` is filled in only after CreateDialogView returns, since the sink must exist first;
  // OnInitDialog runs inside DoModal, by which time it is set.
  struct EndAtInit final : IDialogEvents {
    IDialogView* view = nullptr;
    void OnInitDialog() override { view->EndDialog(kIdOk); }
  } events;
  std::unique_ptr<IDialogView> view = CreateDialogView(kIddLanguage, events);
  events.view = view.get();
  // The dialog ends before its loop ever waits, yet DoModal must still return the value given to
  // EndDialog.
  EXPECT_EQ(view->DoModal(), kIdOk);
}

}  // namespace
