// WxTextFit.h: keeps the texts of a sizer-laid-out window whole. Each tracked
// control keeps at least the size its template gives and grows to what the
// toolkit says its text needs; a wrapped text breaks its lines at the
// template's width and grows in height. Texts change after the window is
// built (the models set them in the user's language), so the owner calls
// Apply and lays itself out again whenever one changes.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <map>

class wxWindow;

namespace Kel::Ui::Wx {

class TextFit {
 public:
  // `least`: the template's size; `wrapWidth` > 0 wraps a static text there.
  void Track(wxWindow* control, const wxSize& least, int wrapWidth = 0);
  bool IsTracked(const wxWindow* control) const { return entries_.count(control) != 0; }
  // Sets a tracked control's text (kept without the breaks wrapping adds).
  void SetText(wxWindow* control, const wxString& text);
  // The text as set: for a wrapped text without the breaks.
  wxString GetText(const wxWindow* control) const;
  // Gives every tracked control the minimum size its text needs now.
  void Apply();

 private:
  struct Entry {
    wxSize least;
    int wrapWidth = 0;
    wxString text;
  };
  std::map<const wxWindow*, Entry> entries_;
};

// The work area of the screen `window` is on (of the first screen when it is
// on none yet): the screen without the desktop's panels.
wxRect ScreenWorkArea(const wxWindow* window);

// A top-level window whose sizer asks for more room than it has grows to it
// (never shrinks while shown, so nothing jumps under the pointer) and stays
// on its screen.
void GrowToFit(wxWindow* topLevel);

}  // namespace Kel::Ui::Wx
