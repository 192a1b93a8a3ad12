// FileTimeValue.h: an absolute UTC point in time, in 100-ns ticks since
// 1601-01-01 00:00 UTC. 0 means unset.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/KelDuration.h"

class FileTimeValue {
 public:
  // The current time.
  FileTimeValue();
  // The unset value; callers pass 0.
  explicit FileTimeValue(int unset);
  // Now plus `offset` (a due time).
  explicit FileTimeValue(const KelDuration& offset);

  static FileTimeValue FromTicks(uint64_t ticks);
  uint64_t GetTicks() const { return ticks_; }

  void SetToNow();
  bool IsSet() const { return ticks_ != 0; }

  // The UTC time as "YYYY-MM-DD HH:MM:SS"; "" when unset or not convertible.
  std::string ToString() const;

  KelDuration operator-(const FileTimeValue& other) const;

  // Ordered as signed 64-bit tick counts.
  friend bool operator==(const FileTimeValue&, const FileTimeValue&) = default;
  friend std::strong_ordering operator<=>(const FileTimeValue& a, const FileTimeValue& b) {
    return static_cast<int64_t>(a.ticks_) <=> static_cast<int64_t>(b.ticks_);
  }

 private:
  uint64_t ticks_ = 0;
};

// The tick count plus the duration's ticks (wrapping).
FileTimeValue operator+(const FileTimeValue& time, const KelDuration& offset);

std::ostream& operator<<(std::ostream& out, const FileTimeValue& time);
