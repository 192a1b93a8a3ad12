/*
 * Shows the terms page in a browser control and ends with kAccepted or kDeclined, depending on
 * which button is pressed. The URL is built from the effective language's two-letter code, lowered
 * by Lower. The button texts are set right after Navigate is called, and nothing here checks
 * whether the page has loaded.
 */
#include "app/KelNDADlg.h"

#include "app/CTrailgateApp.h"
#include "config/WebSiteHost.h"
#include "config/LangString.h"
#include "core/TextUtils.h"
#include "platform/DialogTemplates.h"
#include "platform/UiHost.h"

namespace Kel {
namespace {

constexpr uint32_t kStringTermsTitle = 1069;
constexpr uint32_t kStringAccept = 1071;
constexpr uint32_t kStringDecline = 1072;

// Only ASCII capitals change; every other byte, including non-ASCII ones, is kept.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// For the code "DE" the part after the host is "/(de)/trailgate/terms-of-use/index.xml".
std::string KelNDADlg::MakeTermsUrl(const std::string& languageCode2) {
  return "http://" + GetWebSiteHost() + "/(" + Lower(languageCode2) + ")/trailgate/terms-of-use/index.xml";
}

int KelNDADlg::DoModal() {
  view_ = Ui::CreateDialogView(Ui::kIddTerms, *this, parent_);
  if (!view_) return Ui::kIdCancel;
  const int result = view_->DoModal();
  view_.reset();
  return result;
}

void KelNDADlg::OnInitDialog() {
  view_->SetIcon(Ui::kIdiApp);
  view_->Navigate(Ui::kIdcBrowser, MakeTermsUrl(CTrailgateApp::GetEffectiveLanguage().code2));
  view_->SetCaption(LoadLangString(kStringTermsTitle));
  if (!view_->SetItemText(Ui::kIdcTermsAccept, LoadLangString(kStringAccept))) {
    Ui::ShowMessageBox("Internal error: Couldn't get dialog item BTN_NDA_ACCEPT", "", Ui::kMbOk);
  }
  if (!view_->SetItemText(Ui::kIdcTermsDecline, LoadLangString(kStringDecline))) {
    Ui::ShowMessageBox("Internal error: Couldn't get dialog item BTN_NDA_DECLINE", "", Ui::kMbOk);
  }
}

void KelNDADlg::OnCommand(int controlId) {
  if (controlId == Ui::kIdcTermsAccept) view_->EndDialog(kAccepted);
  if (controlId == Ui::kIdcTermsDecline) view_->EndDialog(kDeclined);
}

}  // namespace Kel
