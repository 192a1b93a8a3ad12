/*
 * Shows the about box modally. DoModal creates the view and runs it; OnInitDialog fills the text
 * from the loader version, the word size reported by isWow64 and the current year; OnCommand ends
 * it on OK.
 */
#include "app/CAboutDlg.h"

#include "app/AppServices.h"
#include "config/AppEnvironment.h"
#include "core/CalendarTime.h"
#include "core/FileTimeValue.h"
#include "platform/DialogTemplates.h"
#include "platform/UiHost.h"

namespace Kel {

std::string CAboutDlg::MakeText(const std::string& version, bool is64Bit, uint16_t year) {
  return "Quorvane Vuzizura Trailgate\nVersion " + version + (is64Bit ? "\n64-bit system" : "\n32-bit system") +
         "\nCopyright (C) " + std::to_string(year) + " Tallisk";
}

uint16_t CAboutDlg::CurrentYear() {
  FileTimeValue now;
  now.SetToNow();
  return CalendarTime(now).GetYear();
}

int CAboutDlg::DoModal() {
  view_ = Ui::CreateDialogView(Ui::kIddAbout, *this, parent_);
  // Without a view the box counts as cancelled.
  if (!view_) return Ui::kIdCancel;
  const int result = view_->DoModal();
  view_.reset();
  return result;
}

void CAboutDlg::OnInitDialog() {
  view_->SetItemText(Ui::kIdcAboutText, MakeText(ReloadLoaderVersion(), GetAppServices().isWow64(), CurrentYear()));
}

void CAboutDlg::OnCommand(int controlId) {
  if (controlId == Ui::kIdcAboutOk) view_->EndDialog(Ui::kIdOk);
}

}  // namespace Kel
