// WxCustomProgressbar.h: the main dialog's progress bar as a wx control,
// painted by itself (a native GTK bar cannot be painted over): the filled
// part or a marquee block, and the four corner pixels in the dialog's
// background colour (platform/CustomProgressbar.h).
#pragma once

#include <wx/control.h>
#include <wx/timer.h>

#include "platform/CustomProgressbar.h"
#include "platform/UiTypes.h"

namespace Kel::Ui::Wx {

class WxCustomProgressbar final : public wxControl {
 public:
  static constexpr int kMarqueeIntervalMs = 50;

  WxCustomProgressbar(wxWindow* parent, int id, const Rect& rect);
  ~WxCustomProgressbar() override;

  void SetRange(int lower, int upper);
  void SetPos(int position);
  void SetMarquee(bool on);
  const CustomProgressbar& Model() const { return model_; }

 private:
  void OnPaint(wxPaintEvent& event);

  CustomProgressbar model_;
  wxTimer timer_;
};

}  // namespace Kel::Ui::Wx
