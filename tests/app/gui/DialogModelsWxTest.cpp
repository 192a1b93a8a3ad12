// The dialog models on their wx windows: texts reach the controls, a button
// press reaches the model and ends the modal loop with the model's value.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <functional>

#include "app/KelErrorDlg.h"
#include "app/KelLanguageDlg.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "platform/DialogTemplates.h"
#include "platform/wx/WxDialogView.h"
#include "tests/app/gui/WxTestEnvironment.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {
namespace {

namespace Ui = Kel::Ui;

// Runs `check` on the dialog once its modal loop runs, then presses `button`.
void WhenShown(int templateId, std::function<void(wxDialog&)> check, int button) {
  // CallAfter only queues the lambda, so it runs once DoModal below has started its modal loop and
  // the dialog exists; the search keeps the last modal view of the wanted template among the
  // top-level windows.
  wxTheApp->CallAfter([=] {
    wxDialog* found = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
      auto* view = dynamic_cast<Ui::Wx::WxDialogView*>(w);
      if (view != nullptr && view->TemplateId() == templateId && view->IsModal()) found = view;
    }
    // An ASSERT here returns from the lambda only, so no button is pressed and the test's own
    // checks fail instead.
    ASSERT_NE(found, nullptr);
    check(*found);
    // The event carries the button's id and the control as its object, so the view takes it as a
    // press of that control; ProcessEvent handles it at once.
    wxCommandEvent click(wxEVT_BUTTON, button);
    click.SetEventObject(found->FindWindow(button));
    found->GetEventHandler()->ProcessEvent(click);
  });
}

TEST(DialogModelsWxTest, ErrorDialogShowsItsFieldsAndCancelEndsIt) {
  bool checked = false;
  WhenShown(
      Ui::kIddError,
      [&](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), "Download error");
        EXPECT_EQ(static_cast<wxTextCtrl*>(d.FindWindow(Ui::kIdcErrorDescription))->GetValue(), "disk|full");
        EXPECT_FALSE(d.FindWindow(Ui::kIdcErrorOk)->IsEnabled());
        EXPECT_EQ(d.FindWindow(Ui::kIdcErrorOk)->GetLabel(), "Try again");
        checked = true;
      },
      Ui::kIdcErrorCancel);
  // With these arguments the check expects the description box to show the second one as given,
  // and OK disabled and labelled "Try again".
  Kel::KelErrorDlg dialog(1117, "disk|full", true);
  // DoModal returns the id the model ended the loop with; `checked` proves the inspection ran, so
  // an early-ended dialog cannot pass.
  EXPECT_EQ(dialog.DoModal(), Ui::kIdCancel);
  EXPECT_TRUE(checked);
}

TEST(DialogModelsWxTest, LanguageDialogListsNativeNamesAndStoresTheChoice) {
  TempDir dir;
  // The registry points at a temporary folder, so the stored choice lands where GetRegistryDword
  // reads it and nowhere else.
  ScopedEnv registry("KEL_REGISTRY_DIR", dir.Str());
  SetSiteNameForTesting("");
  WhenShown(
      Ui::kIddLanguage,
      [](wxDialog& d) {
        auto* combo = static_cast<wxChoice*>(d.FindWindow(Ui::kIdcLanguageCombo));
        ASSERT_EQ(combo->GetCount(), 4u);
        EXPECT_EQ(combo->GetSelection(), 0);
        combo->SetSelection(1);
      },
      Ui::kIdcLanguageOk);
  Kel::KelLanguageDlg dialog;
  EXPECT_EQ(dialog.DoModal(), Ui::kIdOk);
  // Choosing list index 1 stores 2, so the stored value is not the bare position in the list.
  EXPECT_EQ(GetRegistryDword(Kel::Settings::Language), 2u);
}

}  // namespace
}  // namespace Kel::Test
