// DownloadProgress.cpp: clamped counters and the sampled speed average.
#include "net/DownloadProgress.h"

#include <limits>

#include "core/TextUtils.h"
#include "platform/Clock.h"

namespace Kel {
namespace {

// The longest remaining time a duration holds without wrapping.
constexpr uint64_t kMaxRemainingSeconds =
    static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 10000000);

}  // namespace

DownloadProgress::DownloadProgress() : lastSampleTick_(Sys::GetTickCount()) {}

void DownloadProgress::Add(uint64_t bytes) {
  NamedLockGuard guard(lock_);
  AddLocked(bytes);
}

void DownloadProgress::AddLocked(uint64_t bytes) {
  // Written so that neither a huge add nor a total lowered below done wraps.
  if (done_ >= total_ || bytes >= total_ - done_) {
    if (total_ < done_) LowerDoneLocked(total_);
    done_ = total_;
  } else {
    done_ += bytes;
  }
  if (secondaryTotal_ == 0) SampleLocked();
}

void DownloadProgress::LowerDoneLocked(uint64_t done) {
  done_ = done;
  // The next sample then counts from here instead of from above it.
  if (secondaryTotal_ == 0 && doneAtLastSample_ > done_) doneAtLastSample_ = done_;
}

uint64_t DownloadProgress::MeasuredLocked() const { return secondaryTotal_ != 0 ? secondaryDone_ : done_; }

void DownloadProgress::RestartSpeedLocked() {
  samples_.fill(0.0);
  sampleIndex_ = 0;
  speed_.store(0, std::memory_order_relaxed);
  lastSampleTick_ = Sys::GetTickCount();
  doneAtLastSample_ = MeasuredLocked();
}

void DownloadProgress::SampleLocked() {
  const uint32_t now = Sys::GetTickCount();
  const uint32_t elapsed = now - lastSampleTick_;  // right across a wrap of the tick
  if (elapsed <= kSampleIntervalMs) return;

  const uint64_t measured = MeasuredLocked();
  const uint64_t bytes = measured >= doneAtLastSample_ ? measured - doneAtLastSample_ : 0;
  sampleIndex_ = (sampleIndex_ + 1) % kSampleCount;
  samples_[static_cast<size_t>(sampleIndex_)] =
      static_cast<double>(bytes) / (static_cast<double>(elapsed) / 1000.0);

  // Empty slots and stalled intervals do not pull the average down.
  double sum = 0.0;
  int count = 0;
  for (double sample : samples_) {
    if (sample != 0.0) {
      sum += sample;
      ++count;
    }
  }
  const double average = count == 0 ? 0.0 : sum / count;
  constexpr double kMaxSpeed = static_cast<double>(std::numeric_limits<uint32_t>::max());
  speed_.store(average >= kMaxSpeed ? std::numeric_limits<uint32_t>::max()
                                    : static_cast<uint32_t>(average),
               std::memory_order_relaxed);

  lastSampleTick_ = now;
  doneAtLastSample_ = measured;
}

void DownloadProgress::AddSecondaryDone(uint64_t bytes) {
  NamedLockGuard guard(lock_);
  secondaryDone_ += bytes;
  if (secondaryTotal_ != 0) SampleLocked();
}

void DownloadProgress::AddTotal(uint64_t bytes) {
  NamedLockGuard guard(lock_);
  total_ += bytes;
}

void DownloadProgress::SetTotal(uint64_t total) {
  NamedLockGuard guard(lock_);
  total_ = total;
}

void DownloadProgress::SetSecondaryTotal(uint64_t total) {
  NamedLockGuard guard(lock_);
  const bool wasUsed = secondaryTotal_ != 0;
  secondaryTotal_ = total;
  // The other counter is measured from now on: what was measured on the old
  // one (a client update's file comparison, say) is no transfer speed.
  if (wasUsed != (total != 0)) RestartSpeedLocked();
}

void DownloadProgress::SetDone(uint64_t done) {
  // Compared under the lock: another thread may add between a look and the add.
  NamedLockGuard guard(lock_);
  if (done > done_) {
    AddLocked(done - done_);
  } else {
    LowerDoneLocked(done);
  }
}

uint64_t DownloadProgress::GetDone() const {
  NamedLockGuard guard(lock_);
  return done_;
}

uint64_t DownloadProgress::GetTotal() const {
  NamedLockGuard guard(lock_);
  return total_;
}

float DownloadProgress::GetPercent() const {
  NamedLockGuard guard(lock_);
  if (total_ == 0) return 0.0f;
  // Done may sit above a total that was lowered since.
  if (done_ >= total_) return 100.0f;
  return static_cast<float>(static_cast<double>(done_) * 100.0 / static_cast<double>(total_));
}

std::string DownloadProgress::GetProgressText() const {
  NamedLockGuard guard(lock_);
  const bool secondary = secondaryTotal_ != 0;
  return FormatByteSize(secondary ? secondaryDone_ : done_) + " / " +
         FormatByteSize(secondary ? secondaryTotal_ : total_);
}

std::string DownloadProgress::GetSpeedText() const { return FormatByteSize(GetSpeed()) + "/s"; }

KelDuration DownloadProgress::GetRemainingTime() const {
  NamedLockGuard guard(lock_);
  const uint32_t speed = GetSpeed();
  if (speed == 0) return KelDuration();
  const bool secondary = secondaryTotal_ != 0;
  const uint64_t total = secondary ? secondaryTotal_ : total_;
  const uint64_t done = secondary ? secondaryDone_ : done_;
  // Retried files are counted again in the secondary pair, so done may pass the total.
  const uint64_t remaining = done >= total ? 0 : total - done;
  uint64_t seconds = remaining / speed;
  if (seconds > kMaxRemainingSeconds) seconds = kMaxRemainingSeconds;
  return KelDuration(static_cast<int64_t>(seconds), KelTimePrecision::Second);
}

}  // namespace Kel
