// CustomButton.h: the dark image button of the main dialog, drawn from a
// bitmap strip of four frames (normal, focused, pressed, disabled) with an
// icon and a text, lit up while the mouse is over it.
//
// This is the drawing logic; the toolkit's control asks it what to draw and
// paints that.
#pragma once

#include <cstdint>

class CustomButton {
 public:
  static constexpr int kStateNone = -1;  // before the first drawing
  static constexpr int kStateNormal = 0;
  static constexpr int kStateFocused = 1;
  static constexpr int kStatePressed = 2;
  static constexpr int kStateDisabled = 3;
  static constexpr int kFrameCount = 4;
  static constexpr int kHoverLighting = 12;
  static constexpr int kIconSize = 32;

  // Colours are 0xBBGGRR.
  CustomButton(uint32_t textColour, uint32_t disabledTextColour, uint16_t bitmapId,
               uint16_t iconId, uint16_t disabledIconId, int textOffset, int iconTop,
               int iconLeft);

  // The strip's size, once it is loaded.
  void SetBitmapSize(int width, int height);
  int GetFrameWidth() const { return frameWidth_; }
  int GetFrameHeight() const { return frameHeight_; }
  uint16_t GetBitmapId() const { return bitmapId_; }
  uint16_t GetIconId(int index) const { return index == 1 ? disabledIconId_ : iconId_; }
  int GetState() const { return state_; }

  // Disabled wins over pressed, pressed over focused.
  static int SelectState(bool disabled, bool selected, bool focused);

  struct DrawPlan {
    bool resize = false;  // the control must become one frame large; draw nothing now
    int state = kStateNormal;
    int sourceX = 0;  // the frame's left edge in the strip
    int originX = 0;  // where the frame's content goes (1, 1 when pressed)
    int originY = 0;
    int iconIndex = 0;  // 0 normal, 1 disabled
    int iconX = 0;
    int iconY = 0;
    uint32_t textColour = 0;
    int textTop = 0;  // the text rectangle's top; the text is centred below it
    int lighting = 0;
  };
  // The owner-draw call for a control of this size. Remembers the state.
  DrawPlan PlanDraw(int width, int height, bool disabled, bool selected, bool focused);
  // Redrawing the current state for the mouse entering (lit) or leaving.
  DrawPlan PlanHover(bool lit) const;
  // Whether the mouse over the button lights it: only in the normal and
  // focused states, and not while the left button is held.
  bool LightsOnHover(bool leftButtonDown) const;

  // Adds `lighting` to each of red, green and blue, each at most 255.
  static uint32_t LightPixel(uint32_t colour, int lighting);
  // Lights a frame of RGB byte triplets, all but its one-pixel border.
  static void LightFrame(uint8_t* rgb, int width, int height, int lighting);

 private:
  DrawPlan Plan(int state, int lighting) const;

  uint32_t textColour_;
  uint32_t disabledTextColour_;
  uint16_t bitmapId_;
  uint16_t iconId_;
  uint16_t disabledIconId_;
  int textOffset_;
  int iconTop_;
  int iconLeft_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  int state_ = kStateNone;
};
