// WxCustomButton.h: the main dialog's dark image button as a wx control,
// painted from its bitmap strip as CustomButton (platform/CustomButton.h)
// says, lit while the mouse is over it (enter and leave events, no pointer
// grab). It is not a native button, so focus, mouse presses and Space or
// Return are handled here; a press sends wxEVT_BUTTON with the control's id.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

#include <string>

#include "platform/CustomButton.h"
#include "platform/UiTypes.h"

namespace Kel::Ui::Wx {

class WxCustomButton final : public wxControl {
 public:
  // Laid out at one frame's size, wherever `rect` says it sits.
  WxCustomButton(wxWindow* parent, int id, const std::string& label, const CustomButton& model,
                 const Rect& rect);

  const CustomButton& Model() const { return model_; }
  bool IsLit() const { return lit_; }
  bool AcceptsFocus() const override { return true; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnEnter(wxMouseEvent& event);
  void OnLeave(wxMouseEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnKey(wxKeyEvent& event);
  void Click();

  CustomButton model_;
  wxBitmap strip_;
  wxBitmap icons_[2];
  bool pressed_ = false;
  bool lit_ = false;
};

// A custom button with the strip and icons of the main dialog's buttons.
WxCustomButton* CreateCustomButton(wxWindow* parent, int id, const std::string& label,
                                   uint16_t iconId, uint16_t disabledIconId, const Rect& rect);

}  // namespace Kel::Ui::Wx
