// CustomProgressbar.h: the main dialog's progress bar, whose four corner
// pixels take the dialog's background colour so that it looks rounded, and
// which can run a marquee when the amount of work is unknown.
//
// This is the drawing logic; the toolkit's control paints what it says.
#pragma once

#include <array>
#include <cstdint>

class CustomProgressbar {
 public:
  static constexpr uint32_t kCornerColour = 0x464646;
  // Pixels the marquee block moves per step.
  static constexpr int kMarqueeStep = 4;

  struct Point {
    int x;
    int y;
  };
  // Top left, top right, bottom left, bottom right of a client area.
  static std::array<Point, 4> CornerPoints(int width, int height);

  void SetRange(int32_t lower, int32_t upper);
  void SetPos(int32_t position);
  int32_t GetPos() const { return position_; }
  // The filled part of a bar `width` pixels wide.
  int FilledWidth(int width) const;

  void SetMarquee(bool on);
  bool IsMarquee() const { return marquee_; }
  // One animation step for a bar `width` pixels wide.
  void StepMarquee(int width);
  struct Span {
    int x;
    int width;
  };
  // The marquee block, clipped to the bar.
  Span MarqueeBlock(int width) const;

 private:
  int32_t lower_ = 0;
  int32_t upper_ = 100;
  int32_t position_ = 0;
  bool marquee_ = false;
  int marqueeX_ = 0;  // the block's right edge
};
