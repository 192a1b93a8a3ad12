// WxMessageBox.h: the program's message box in wx (the look comes from
// DescribeMessageBox, platform/MessageBox.h). A dialog of its own rather than
// the toolkit's native box, which on GTK 3 shows no icon for its type and no
// title when given none.
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <string>

#include "platform/MessageBox.h"

namespace Kel::Ui::Wx {

class WxMessageBox final : public wxDialog {
 public:
  WxMessageBox(wxWindow* parent, const std::string& text, const std::string& caption, uint32_t flags);

  // The icon shown, as the flags asked for it.
  Sys::MessageBoxIcon Icon() const { return icon_; }
  // Shows the box and returns the Windows answer of the button chosen.
  int Run();

 private:
  void OnCharHook(wxKeyEvent& event);
  void OnCloseWindow(wxCloseEvent& event);

  Sys::MessageBoxIcon icon_;
  int escapeAnswer_;
  int firstButton_ = wxID_NONE;
};

}  // namespace Kel::Ui::Wx
