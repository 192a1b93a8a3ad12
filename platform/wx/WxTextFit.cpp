/*
 * Records, for each tracked control, its template size, its wrap width and its unbroken text, and
 * Apply turns these into the control's minimum size. GrowToFit then enlarges a top-level window to
 * what its sizer asks for. The owner calls Track once per control, SetText on each change, then
 * Apply and GrowToFit so the new minimum sizes reach the window.
 */
#include "platform/wx/WxTextFit.h"

#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <algorithm>

namespace Kel::Ui::Wx {

void TextFit::Track(wxWindow* control, const wxSize& least, int wrapWidth) {
  if (control == nullptr) return;
  Entry entry;
  entry.least = least;
  // Only a static text can wrap, so any other control keeps wrapWidth 0 and Apply never casts it
  // to wxStaticText.
  entry.wrapWidth = dynamic_cast<wxStaticText*>(control) != nullptr ? wrapWidth : 0;
  // The label at tracking time becomes the kept text, so Apply can rewrap it even if SetText is
  // never called.
  entry.text = control->GetLabel();
  entries_[control] = entry;
}

void TextFit::SetText(wxWindow* control, const wxString& text) {
  auto it = entries_.find(control);
  if (it == entries_.end()) return;
  it->second.text = text;
  control->SetLabel(text);
}

wxString TextFit::GetText(const wxWindow* control) const {
  auto it = entries_.find(control);
  return it == entries_.end() ? wxString() : it->second.text;
}

void TextFit::Apply() {
  for (auto& [window, entry] : entries_) {
    auto* control = const_cast<wxWindow*>(window);
    if (entry.wrapWidth > 0) {
      auto* label = static_cast<wxStaticText*>(control);
      // Wrapping rewrites the label with its breaks: start from the text.
      if (label->GetLabel() != entry.text) label->SetLabel(entry.text);
      label->Wrap(entry.wrapWidth);
    }
    // wx raises a best size to the minimum size: ask without the old one.
    control->SetMinSize(wxDefaultSize);
    control->InvalidateBestSize();
    const wxSize best = control->GetBestSize();
    // Each axis takes the larger of template and best: a 120-wide label whose text needs 150 gets
    // 150, one needing 90 stays at 120.
    control->SetMinSize(wxSize(std::max(entry.least.x, best.x), std::max(entry.least.y, best.y)));
  }
}

wxRect ScreenWorkArea(const wxWindow* window) {
  const int index = wxDisplay::GetFromWindow(window);
  return wxDisplay(static_cast<unsigned>(index == wxNOT_FOUND ? 0 : index)).GetClientArea();
}

void GrowToFit(wxWindow* topLevel) {
  wxSizer* sizer = topLevel->GetSizer();
  if (sizer == nullptr) return;
  topLevel->InvalidateBestSize();
  const wxSize need = topLevel->ClientToWindowSize(sizer->GetMinSize());
  const wxSize now = topLevel->GetSize();
  const wxSize size(std::max(now.x, need.x), std::max(now.y, need.y));
  if (size != now) {
    wxRect rect(topLevel->GetPosition(), size);
    if (topLevel->IsShown()) {
      const wxRect area = ScreenWorkArea(topLevel);
      // The rectangle is pulled back inside the work area: a 600-wide window at x=900 on an area
      // from 0 to 1279 moves to x=1280-600=680.
      rect.x = std::max(area.x, std::min(rect.x, area.GetRight() + 1 - rect.width));
      rect.y = std::max(area.y, std::min(rect.y, area.GetBottom() + 1 - rect.height));
    }
    topLevel->SetSize(rect);
  }
  // Set even when nothing grew, so the user cannot shrink the window below what the texts need.
  topLevel->SetMinSize(need);
  topLevel->Layout();
}

}  // namespace Kel::Ui::Wx
