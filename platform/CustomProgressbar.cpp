// CustomProgressbar.cpp
#include "platform/CustomProgressbar.h"

#include <algorithm>

std::array<CustomProgressbar::Point, 4> CustomProgressbar::CornerPoints(int width, int height) {
  // The clamp at 0 keeps an empty area's corners at (0, 0) instead of -1.
  const int right = std::max(width - 1, 0);
  const int bottom = std::max(height - 1, 0);
  return {{{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}};
}

void CustomProgressbar::SetRange(int32_t lower, int32_t upper) {
  lower_ = lower;
  upper_ = upper;
  // Passing min and max keeps std::clamp's low bound at or below its high bound even for a
  // reversed range.
  position_ = std::clamp(position_, std::min(lower_, upper_), std::max(lower_, upper_));
}

void CustomProgressbar::SetPos(int32_t position) {
  position_ = std::clamp(position, std::min(lower_, upper_), std::max(lower_, upper_));
}

int CustomProgressbar::FilledWidth(int width) const {
  // A reversed or empty range, or a bar with no width, shows nothing filled.
  if (upper_ <= lower_ || width <= 0) return 0;
  // 64-bit arithmetic keeps done * width from overflowing. With range 0 to 100, position 25 and
  // width 200: 25 * 200 / 100 = 50.
  const int64_t done = static_cast<int64_t>(position_) - lower_;
  const int64_t range = static_cast<int64_t>(upper_) - lower_;
  return static_cast<int>(done * width / range);
}

void CustomProgressbar::SetMarquee(bool on) {
  marquee_ = on;
  marqueeX_ = 0;
}

void CustomProgressbar::StepMarquee(int width) {
  if (!marquee_ || width <= 0) return;
  const int block = std::max(width / 4, 1);
  marqueeX_ += kMarqueeStep;
  // Out at the right, back in at the left.
  if (marqueeX_ >= width + block) marqueeX_ = 0;
}

CustomProgressbar::Span CustomProgressbar::MarqueeBlock(int width) const {
  if (!marquee_ || width <= 0) return {0, 0};
  const int block = std::max(width / 4, 1);
  // Clips the block at both ends. With marqueeX_ 20 and block 50, the span runs from 0 to 20 while
  // the block slides in.
  const int left = std::max(marqueeX_ - block, 0);
  const int right = std::min(marqueeX_, width);
  return {left, std::max(right - left, 0)};
}
