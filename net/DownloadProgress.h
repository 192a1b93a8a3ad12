// DownloadProgress.h: bytes of a running transfer against its total, and the
// transfer speed, shared between the threads that transfer and the dialog that
// polls it.
//
// Besides the primary pair (total, done) there is a secondary pair that the
// progress text and the remaining time prefer once its total is set: a client
// update shows the whole update there while the primary pair follows the file
// being fetched.
//
// The speed is the average of a ring of samples, one taken at most every
// 300 ms by the add of the counter it measures; nothing else samples, so a
// stalled transfer keeps showing its last speed. That counter is done, or
// the secondary done while the secondary pair is used: a client update adds
// to done for work that transfers nothing (the comparison of the installed
// files, a share per finished file), and only the secondary pair counts the
// bytes received, which the remaining time divides by the speed. Switching
// between the pairs starts the measurement over. Every member may be called
// from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "core/KelDuration.h"
#include "core/NamedLock.h"

namespace Kel {

class DownloadProgress {
 public:
  static constexpr uint32_t kSampleIntervalMs = 300;
  static constexpr int32_t kSampleCount = 20;

  DownloadProgress();
  DownloadProgress(const DownloadProgress&) = delete;
  DownloadProgress& operator=(const DownloadProgress&) = delete;

  // done += bytes, never beyond the total; then, unless the secondary pair is
  // used, a speed sample when more than 300 ms have passed since the last one.
  void Add(uint64_t bytes);
  // The same for the secondary pair: no clamp; a sample only while it is used.
  void AddSecondaryDone(uint64_t bytes);
  void AddTotal(uint64_t bytes);
  void SetTotal(uint64_t total);
  // Non-zero: the secondary pair is used. A change between used and unused
  // starts the speed over (0 until the next sample).
  void SetSecondaryTotal(uint64_t total);
  // A higher value counts as an Add of the difference (and may sample); a
  // lower one is taken as it stands.
  void SetDone(uint64_t done);

  uint64_t GetDone() const;
  uint64_t GetTotal() const;
  // Bytes per second.
  uint32_t GetSpeed() const { return speed_.load(std::memory_order_relaxed); }

  // Primary pair, 0 to 100; 0 while the total is 0.
  float GetPercent() const;
  // "<done> / <total>" as byte sizes, of the secondary pair when it is used.
  std::string GetProgressText() const;
  // The speed as a byte size followed by "/s".
  std::string GetSpeedText() const;
  // Whole seconds left at the current speed, of the secondary pair when it is
  // used; zero while the speed is 0 or nothing is left.
  KelDuration GetRemainingTime() const;

 private:
  void AddLocked(uint64_t bytes);
  void LowerDoneLocked(uint64_t done);
  void SampleLocked();
  uint64_t MeasuredLocked() const;
  void RestartSpeedLocked();

  mutable NamedLock lock_;
  uint64_t total_ = 0;            // guarded by lock_
  uint64_t secondaryTotal_ = 0;   // guarded by lock_; 0: not used
  uint64_t done_ = 0;             // guarded by lock_
  uint64_t secondaryDone_ = 0;    // guarded by lock_
  uint64_t doneAtLastSample_ = 0; // guarded by lock_; of the measured counter
  // Written under lock_; read without it by the speed outputs.
  std::atomic<uint32_t> speed_{0};
  std::array<double, kSampleCount> samples_{};  // guarded by lock_
  int32_t sampleIndex_ = 0;                     // guarded by lock_; last written slot
  uint32_t lastSampleTick_;                     // guarded by lock_
};

}  // namespace Kel
