/*
 * Builds and runs the error dialog from one string-table entry. The constructor loads the entry
 * once and splits it into four fields with SplitErrorText, which cuts at "|" first and only then
 * lets Substitute put the extra text in. The stored fields therefore never change while the dialog
 * lives. DoModal makes the view; OnInitDialog fills the fixed labels and the four fields, and
 * OnCommand ends the dialog.
 */
#include "app/KelErrorDlg.h"

#include "config/LangString.h"
#include "platform/DialogTemplates.h"
#include "platform/UiHost.h"

namespace Kel {
namespace {

constexpr uint32_t kStringError = 172;
constexpr uint32_t kStringMessageHeader = 1064;
constexpr uint32_t kStringDescriptionHeader = 1065;
constexpr uint32_t kStringSuggestionsHeader = 1066;
constexpr uint32_t kStringTryAgain = 1067;
constexpr uint32_t kStringCancel = 1068;

// One left-to-right pass. The inserted extra text is not scanned again, so a "%s" inside it stays
// as it is: "open %s (100%%)" with extra "a%sb" gives "open a%sb (100%)".
std::string Substitute(const std::string& field, const std::string& extra) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A "%" as the last character, or before anything but "s" or "%", is copied unchanged.
    if (field[i] == '%' && i + 1 < field.size()) {
      if (field[i + 1] == 's') {
        out += extra;
        ++i;
        continue;
      }
      if (field[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

ErrorFields SplitErrorText(const std::string& entry, const std::string& extra) {
  // A field runs from the "|" before it to the next "|" or the end. Without
  // the "|" that would start it, it and every later field stay empty; the
  // title ends at the first "|", so a text without any gives four empty fields.
  std::string parts[4];
  size_t bar = entry.find('|');
  if (bar != std::string::npos) {
    parts[0] = entry.substr(0, bar);
    for (int i = 1; i < 4 && bar != std::string::npos; ++i) {
      const size_t start = bar + 1;
      // The fourth field takes the rest of the entry, so "T|M|D|S|x" gives suggestions "S|x". The
      // entry "T|M" gives title "T", message "M" and two empty fields.
      bar = i < 3 ? entry.find('|', start) : std::string::npos;
      parts[i] = entry.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    }
  }
  return ErrorFields{Substitute(parts[0], extra), Substitute(parts[1], extra), Substitute(parts[2], extra),
                     Substitute(parts[3], extra)};
}

KelErrorDlg::KelErrorDlg(uint32_t stringId, const std::string& extra, bool disableRetry, Ui::WindowId parent)
    : fields_(SplitErrorText(LoadLangString(stringId), extra)), disableRetry_(disableRetry), parent_(parent) {}

int KelErrorDlg::DoModal() {
  view_ = Ui::CreateDialogView(Ui::kIddError, *this, parent_);
  if (!view_) return Ui::kIdCancel;
  const int result = view_->DoModal();
  // The view lives only for the modal loop, and the handlers use it unchecked, so they may run
  // only inside that loop.
  view_.reset();
  return result;
}

void KelErrorDlg::SetItem(int id, const std::string& text, const char* name) {
  if (!view_->SetItemText(id, text)) {
    Ui::ShowMessageBox(std::string("Internal error: Couldn't get dialog item ") + name, "", Ui::kMbOk);
  }
}

void KelErrorDlg::OnInitDialog() {
  view_->SetCaption(LoadLangString(kStringError));
  SetItem(Ui::kIdcErrorMessageHeader, LoadLangString(kStringMessageHeader), "IDC_ERROR_MESSAGE_HEADER");
  SetItem(Ui::kIdcErrorDescriptionHeader, LoadLangString(kStringDescriptionHeader), "IDC_ERROR_DESCRIPTION_HEADER");
  SetItem(Ui::kIdcErrorSuggestionsHeader, LoadLangString(kStringSuggestionsHeader), "IDC_ERROR_SUGGESTIONS_HEADER");
  SetItem(Ui::kIdcErrorOk, LoadLangString(kStringTryAgain), "IDOK");
  SetItem(Ui::kIdcErrorCancel, LoadLangString(kStringCancel), "IDCANCEL");
  view_->SetCaption(fields_.title);
  view_->SetItemText(Ui::kIdcErrorMessage, fields_.message);
  view_->SetItemText(Ui::kIdcErrorDescription, fields_.description);
  view_->SetItemText(Ui::kIdcErrorSuggestions, fields_.suggestions);
  if (disableRetry_) view_->EnableItem(Ui::kIdcErrorOk, false);
}

void KelErrorDlg::OnCommand(int controlId) {
  // OK ends the dialog only while its button is enabled, so with disableRetry a stray OK command
  // cannot return kIdOk.
  if (controlId == Ui::kIdcErrorOk && view_->IsItemEnabled(Ui::kIdcErrorOk)) view_->EndDialog(Ui::kIdOk);
  if (controlId == Ui::kIdcErrorCancel) view_->EndDialog(Ui::kIdCancel);
}

}  // namespace Kel
