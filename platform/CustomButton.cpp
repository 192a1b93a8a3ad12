// CustomButton.cpp
#include "platform/CustomButton.h"

#include <algorithm>

CustomButton::CustomButton(uint32_t textColour, uint32_t disabledTextColour, uint16_t bitmapId,
                           uint16_t iconId, uint16_t disabledIconId, int textOffset, int iconTop,
                           int iconLeft)
    : textColour_(textColour),
      disabledTextColour_(disabledTextColour),
      bitmapId_(bitmapId),
      iconId_(iconId),
      disabledIconId_(disabledIconId),
      textOffset_(textOffset),
      iconTop_(iconTop),
      iconLeft_(iconLeft) {}

void CustomButton::SetBitmapSize(int width, int height) {
  // Integer division by the four frames drops any remainder: a 402-pixel strip gives 100-pixel
  // frames. Until this is called both sizes stay 0, so PlanDraw asks for a resize for any control
  // with a nonzero size.
  frameWidth_ = width / kFrameCount;
  frameHeight_ = height;
}

int CustomButton::SelectState(bool disabled, bool selected, bool focused) {
  if (disabled) return kStateDisabled;
  if (selected) return kStatePressed;
  if (focused) return kStateFocused;
  return kStateNormal;
}

CustomButton::DrawPlan CustomButton::Plan(int state, int lighting) const {
  DrawPlan plan;
  plan.state = state;
  // State is always 0 to 3 here, since PlanDraw passes SelectState's result and PlanHover maps
  // kStateNone to normal. With 100-pixel frames, pressed (2) reads the frame at x 200.
  plan.sourceX = frameWidth_ * state;
  // A pressed button's content sits one pixel right and down.
  plan.originX = state == kStatePressed ? 1 : 0;
  plan.originY = state == kStatePressed ? 1 : 0;
  plan.iconIndex = state == kStateDisabled ? 1 : 0;
  // Centres the 32-pixel icon on the frame, then shifts it by iconLeft_. For a 100-wide frame, not
  // pressed, iconLeft_ 0: 0 - 16 + 0 + 50 = 34, so the icon spans 34 to 66.
  plan.iconX = plan.originX - kIconSize / 2 + iconLeft_ + frameWidth_ / 2;
  plan.iconY = plan.originY + iconTop_;
  plan.textColour = state == kStateDisabled ? disabledTextColour_ : textColour_;
  plan.textTop = plan.originY + textOffset_;
  plan.lighting = lighting;
  return plan;
}

CustomButton::DrawPlan CustomButton::PlanDraw(int width, int height, bool disabled, bool selected,
                                              bool focused) {
  const int state = SelectState(disabled, selected, focused);
  // On a size mismatch state_ is left unchanged, so PlanHover and LightsOnHover still see the last
  // state that was actually drawn.
  if (width != frameWidth_ || height != frameHeight_) {
    DrawPlan plan;
    plan.resize = true;
    plan.state = state;
    return plan;
  }
  state_ = state;
  return Plan(state, 0);
}

CustomButton::DrawPlan CustomButton::PlanHover(bool lit) const {
  return Plan(state_ < 0 ? kStateNormal : state_, lit ? kHoverLighting : 0);
}

bool CustomButton::LightsOnHover(bool leftButtonDown) const {
  return !leftButtonDown && (state_ == kStateNormal || state_ == kStateFocused);
}

uint32_t CustomButton::LightPixel(uint32_t colour, int lighting) {
  uint32_t out = 0;
  // Only the three low bytes are read and written, so any top byte is dropped. For example,
  // 0x10F0FA plus 12 gives 0x1CFCFF, with the 0xFA channel clamped at 255.
  for (int shift = 0; shift < 24; shift += 8) {
    const int channel = static_cast<int>((colour >> shift) & 0xFF);
    out |= static_cast<uint32_t>(std::clamp(channel + lighting, 0, 255)) << shift;
  }
  return out;
}

void CustomButton::LightFrame(uint8_t* rgb, int width, int height, int lighting) {
  if (lighting == 0) return;
  // The first and last rows and columns are skipped, so frames narrower or shorter than 3 pixels
  // stay unchanged. A negative lighting darkens the pixels, clamped at 0.
  for (int y = 1; y + 1 < height; ++y) {
    for (int x = 1; x + 1 < width; ++x) {
      uint8_t* p = rgb + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(p[c] + lighting, 0, 255));
    }
  }
}
