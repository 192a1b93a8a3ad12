/*
 * A wx control that draws a button from a CustomButton model. For each paint, the model plans the
 * frame (its offset in a bitmap strip, lighting, icon, text place and colour) from the size and
 * state. The control then cuts that frame, lights it, adds the icon and label off screen and blits
 * the result. The mouse and key handlers track pressed_ and lit_, and a completed press becomes a
 * wxEVT_BUTTON command event.
 */
#include "platform/wx/WxCustomButton.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "platform/wx/WxImages.h"

namespace Kel::Ui::Wx {
namespace {

// Red is taken from the low byte and blue from bits 16 to 23; 0x0000FF gives pure red.
wxColour FromColourRef(uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

WxCustomButton::WxCustomButton(wxWindow* parent, int id, const std::string& label,
                               const CustomButton& model, const Rect& rect)
    : wxControl(parent, id, wxPoint(rect.x, rect.y), wxSize(rect.width, rect.height),
                wxBORDER_NONE | wxWANTS_CHARS),
      model_(model),
      strip_(GetButtonStrip(model.GetBitmapId())) {
  SetLabel(wxString::FromUTF8(label));
  // wxAutoBufferedPaintDC in OnPaint expects this style, so the background is not erased
  // separately before each paint.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // The model derives frame sizes from the strip's size; when the bitmap fails to load, the model
  // keeps its own values.
  if (strip_.IsOk()) model_.SetBitmapSize(strip_.GetWidth(), strip_.GetHeight());
  // plan.iconIndex chooses between these two icons at paint time.
  icons_[0] = GetButtonIcon(model.GetIconId(0));
  icons_[1] = GetButtonIcon(model.GetIconId(1));
  Bind(wxEVT_PAINT, &WxCustomButton::OnPaint, this);
  Bind(wxEVT_ENTER_WINDOW, &WxCustomButton::OnEnter, this);
  Bind(wxEVT_LEAVE_WINDOW, &WxCustomButton::OnLeave, this);
  Bind(wxEVT_LEFT_DOWN, &WxCustomButton::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &WxCustomButton::OnLeftUp, this);
  Bind(wxEVT_KEY_DOWN, &WxCustomButton::OnKey, this);
  // The plan depends on HasFocus, so a focus change repaints; Skip keeps the default focus
  // handling.
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) { Refresh(); e.Skip(); });
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) { Refresh(); e.Skip(); });
}

wxSize WxCustomButton::DoGetBestSize() const {
  return wxSize(model_.GetFrameWidth(), model_.GetFrameHeight());
}

void WxCustomButton::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  CustomButton::DrawPlan plan =
      model_.PlanDraw(size.GetWidth(), size.GetHeight(), !IsEnabled(), pressed_, HasFocus());
  // At any other size, the control only clears itself, then resizes to one frame after this paint
  // event and repaints.
  if (plan.resize) {
    // Drawn at one frame's size only.
    dc.SetBackground(GetParent()->GetBackgroundColour());
    dc.Clear();
    CallAfter([this] { SetSize(model_.GetFrameWidth(), model_.GetFrameHeight()); Refresh(); });
    return;
  }
  // The hover frame replaces the plan only while the mouse is inside and the model accepts the
  // current left-button state.
  if (lit_ && model_.LightsOnHover(wxGetMouseState().LeftIsDown())) plan = model_.PlanHover(true);
  const int w = model_.GetFrameWidth();
  const int h = model_.GetFrameHeight();
  // LightFrame edits the cut frame's RGB bytes in place before they become a bitmap again.
  wxImage frame = strip_.GetSubBitmap(wxRect(plan.sourceX, 0, w, h)).ConvertToImage();
  CustomButton::LightFrame(frame.GetData(), w, h, plan.lighting);
  wxBitmap offscreen(frame);
  {
    wxMemoryDC memory(offscreen);
    const wxBitmap& icon = icons_[plan.iconIndex];
    if (icon.IsOk()) memory.DrawBitmap(icon, plan.iconX, plan.iconY, true);
    memory.SetFont(GetFont());
    memory.SetTextForeground(FromColourRef(plan.textColour));
    memory.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // "&" marks the mnemonic: drawn underlined, not shown.
    wxString text;
    const int accel = wxControl::FindAccelIndex(GetLabel(), &text);
    // The text rectangle's height is reduced by textTop minus originY, so the label stays inside
    // the frame.
    memory.DrawLabel(text, wxRect(plan.originX, plan.textTop, w, h - (plan.textTop - plan.originY)),
                     wxALIGN_CENTER, accel);
  }
  // The finished frame goes to the window in one blit, which avoids partial redraws.
  dc.DrawBitmap(offscreen, 0, 0);
}

void WxCustomButton::OnEnter(wxMouseEvent& event) {
  lit_ = true;
  Refresh();
  event.Skip();
}

void WxCustomButton::OnLeave(wxMouseEvent& event) {
  lit_ = false;
  // While the mouse is captured, a press survives leaving the button, and left-up decides the
  // outcome.
  if (pressed_ && !HasCapture()) pressed_ = false;
  Refresh();
  event.Skip();
}

void WxCustomButton::OnLeftDown(wxMouseEvent& event) {
  if (!IsEnabled()) return;
  pressed_ = true;
  SetFocus();
  // The capture makes sure left-up reaches this button even when the mouse is released outside it.
  if (!HasCapture()) CaptureMouse();
  Refresh();
  event.Skip();
}

void WxCustomButton::OnLeftUp(wxMouseEvent& event) {
  if (HasCapture()) ReleaseMouse();
  // A click needs a press that started here and a release inside the button; dragging out and
  // releasing cancels it.
  const bool click = pressed_ && GetClientRect().Contains(event.GetPosition());
  pressed_ = false;
  Refresh();
  if (click) Click();
}

void WxCustomButton::OnKey(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // Space and Enter click on key down, and the event is not skipped.
  if (key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
    Click();
    return;
  }
  event.Skip();
}

void WxCustomButton::Click() {
  // A disabled button never sends a command event, whether it is clicked with the mouse or a key.
  if (!IsEnabled()) return;
  wxCommandEvent event(wxEVT_BUTTON, GetId());
  event.SetEventObject(this);
  // The event is handled by this window first and, as a command event, propagates to its parents.
  ProcessWindowEvent(event);
}

WxCustomButton* CreateCustomButton(wxWindow* parent, int id, const std::string& label,
                                   uint16_t iconId, uint16_t disabledIconId, const Rect& rect) {
  // Every button this factory makes shares one model setup, and only the two icon ids vary. The wx
  // parent takes ownership of the new window.
  const CustomButton model(0xE7E7E7, 0x6B6B6B, 188, iconId, disabledIconId, 26, 1, 0);
  return new WxCustomButton(parent, id, label, model, rect);
}

}  // namespace Kel::Ui::Wx
