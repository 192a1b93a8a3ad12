/*
 * Paints the bar itself on each repaint: a dark track over the whole client area, then either the
 * model's filled width or its marquee block in green, then the model's corner pixels. The setters
 * hand their values to the model and ask for a repaint without erasing, while the timer runs only
 * in marquee mode, stepping the model by the current width.
 */
#include "platform/wx/WxCustomProgressbar.h"

#include <wx/dcbuffer.h>

namespace Kel::Ui::Wx {
namespace {

const wxColour kTrack(40, 40, 40);
const wxColour kBar(88, 150, 60);

// The value keeps red in its low byte, then green, then blue: 0x00332211 gives red 0x11, green
// 0x22, blue 0x33.
wxColour FromColourRef(uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

WxCustomProgressbar::WxCustomProgressbar(wxWindow* parent, int id, const Rect& rect)
    : wxControl(parent, id, wxPoint(rect.x, rect.y), wxSize(rect.width, rect.height), wxBORDER_NONE),
      timer_(this) {
  // Paint-style background is what wxAutoBufferedPaintDC needs; the whole area is drawn in
  // OnPaint.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &WxCustomProgressbar::OnPaint, this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    model_.StepMarquee(GetClientSize().GetWidth());
    Refresh(false);
  });
}

// Stopped first so no tick reaches a control being destroyed.
WxCustomProgressbar::~WxCustomProgressbar() { timer_.Stop(); }

void WxCustomProgressbar::SetRange(int lower, int upper) {
  model_.SetRange(lower, upper);
  Refresh(false);
}

void WxCustomProgressbar::SetPos(int position) {
  model_.SetPos(position);
  Refresh(false);
}

void WxCustomProgressbar::SetMarquee(bool on) {
  model_.SetMarquee(on);
  if (on) {
    timer_.Start(kMarqueeIntervalMs);
  } else {
    timer_.Stop();
  }
  Refresh(false);
}

void WxCustomProgressbar::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(kTrack));
  dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
  dc.SetBrush(wxBrush(kBar));
  if (model_.IsMarquee()) {
    const auto block = model_.MarqueeBlock(size.GetWidth());
    // A zero or negative width draws nothing, leaving only the track.
    if (block.width > 0) dc.DrawRectangle(block.x, 0, block.width, size.GetHeight());
  } else {
    const int filled = model_.FilledWidth(size.GetWidth());
    if (filled > 0) dc.DrawRectangle(0, 0, filled, size.GetHeight());
  }
  if (IsShownOnScreen()) {
    dc.SetPen(wxPen(FromColourRef(CustomProgressbar::kCornerColour)));
    for (const auto& p : CustomProgressbar::CornerPoints(size.GetWidth(), size.GetHeight())) {
      dc.DrawPoint(p.x, p.y);
    }
  }
}

}  // namespace Kel::Ui::Wx
