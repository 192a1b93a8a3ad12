// ZipFreeSpace.cpp: when a kept free-space figure still answers.
#include "packages/ZipFreeSpace.h"

namespace Kel {

// Example: 100 MiB available with 30 MiB written leaves 70 MiB; less the 64 MiB margin, requests
// up to 6 MiB are covered.
bool ZipSpaceBudget::Covers(uint64_t bytes, Clock::time_point now) const {
  if (!figure_ || now < figure_->askedAt || now - figure_->askedAt >= kZipSpaceFigureLife)
    return false;
  // Checked first so the subtraction below cannot wrap.
  if (figure_->written >= figure_->available) return false;
  const uint64_t left = figure_->available - figure_->written;
  return left >= kZipSpaceMargin && left - kZipSpaceMargin >= bytes;
}

void ZipSpaceBudget::Reset(uint64_t available, Clock::time_point now) {
  figure_ = Figure{available, 0, now};
}

void ZipSpaceBudget::Charge(uint64_t bytes) {
  // With no figure kept, nothing is counted.
  if (figure_) figure_->written += bytes;
}

}  // namespace Kel
