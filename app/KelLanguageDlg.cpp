/*
 * Shows the supported languages, each keeping its id as item data, and stores the chosen id as the
 * Language setting. OnInitDialog fills the list and may accept at once. The OK command and that
 * shortcut both go through Accept, which ends the dialog only after the store succeeded.
 */
#include "app/KelLanguageDlg.h"

#include "config/LangString.h"
#include "config/LanguageTable.h"
#include "config/RegistrySettings.h"
#include "core/Exception.h"
#include "platform/DialogTemplates.h"
#include "platform/UiHost.h"

namespace Kel {
namespace {

constexpr uint32_t kStringSelectLanguage = 133;

}  // namespace

int KelLanguageDlg::DoModal() {
  view_ = Ui::CreateDialogView(Ui::kIddLanguage, *this, parent_);
  if (!view_) return Ui::kIdCancel;
  const int result = view_->DoModal();
  view_.reset();
  return result;
}

void KelLanguageDlg::OnInitDialog() {
  if (!view_->SetItemText(Ui::kIdcLanguageText, LoadLangString(kStringSelectLanguage))) {
    Ui::ShowMessageBox("Internal error: Couldn't get dialog item IDC_LANGUAGE_STATIC", "", Ui::kMbOk);
  }
  // Without the list there is nothing to fill or select.
  if (!view_->HasItem(Ui::kIdcLanguageCombo)) return;
  for (const LanguageInfo& language : LanguageTable::Get()) {
    if (language.IsSupported()) {
      view_->AddListItem(Ui::kIdcLanguageCombo, language.nativeName, static_cast<intptr_t>(language.id));
    }
  }
  view_->SetListSelection(Ui::kIdcLanguageCombo, 0);
  // With a single entry, Accept runs during initialisation, so if the store succeeds the dialog
  // ends before the user sees it.
  if (view_->GetListCount(Ui::kIdcLanguageCombo) == 1) Accept();
}

void KelLanguageDlg::OnCommand(int controlId) {
  if (controlId == Ui::kIdcLanguageOk) Accept();
}

void KelLanguageDlg::Accept() {
  const int index = view_->GetListSelection(Ui::kIdcLanguageCombo);
  // With no selection nothing is stored and the dialog stays open.
  if (index < 0) return;
  try {
    SetRegistryDword(Settings::Language, static_cast<DWORD>(view_->GetListItemData(Ui::kIdcLanguageCombo, index)));
  } catch (const Kel::Exception&) {
    // Nothing was stored: say so and let the user try again.
    Ui::ShowMessageBox("The language could not be saved.", "", Ui::kMbOk | Ui::kMbIconError);
    return;
  }
  view_->EndDialog(Ui::kIdOk);
}

}  // namespace Kel
