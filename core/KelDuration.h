// KelDuration.h: a signed span of 100-ns ticks, its units and its text forms.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

// Units of a duration. A month is always 30 days, a year 365 days and a decade
// 3652 days.
enum class KelTimePrecision : int {
  Tick = 0,  // 100 ns
  Microsecond = 1,
  Millisecond = 2,
  Second = 3,
  Minute = 4,
  Hour = 5,
  Day = 6,
  Week = 7,
  Month = 8,
  Year = 9,
  Decade = 10,
};

// Text forms of a duration. Examples for 1 day 1 h 1 min 1.5 s.
enum class DurationFormat : int {
  ClockMilliseconds = 1,  // 1d 01:01:01.500 (option values, crash log)
  Hours = 2,              // 1d 1 hour
  Clock = 3,              // 1d 01:01:01 (time remaining)
  Words = 4,              // 1 day 1 hour 1 minute 1 second
  Units = 5,              // 1d 1h 1m 1s
  UnitsMilliseconds = 6,  // 1d 1h 1m 1s 500ms
  Brief = 7,              // 1d 1h (the two largest non-zero parts)
};

class KelDuration {
 public:
  KelDuration() = default;
  KelDuration(int32_t count, KelTimePrecision unit);
  KelDuration(uint32_t count, KelTimePrecision unit);
  // The product wraps at 64 bits.
  KelDuration(int64_t count, KelTimePrecision unit);

  // Whole units, truncated toward zero.
  int64_t Get(KelTimePrecision unit) const;

  // Ticks per unit; a unit outside the enum is a fatal stop.
  static int64_t TicksPerUnit(KelTimePrecision unit);

  // Reads a duration from the stream's characters as they stand (no white
  // space skipped), in the first form that matches: "[<number><unit> ]hh:mm:ss[.ms]",
  // "<number>[ ]<unit>" or "<integer>" milliseconds. Characters after the match
  // stay in the stream. On failure the fail bit is set and the value is zero.
  std::istream& Parse(std::istream& in);

  std::string ToString(DurationFormat format) const;

  friend bool operator==(const KelDuration&, const KelDuration&) = default;
  friend auto operator<=>(const KelDuration&, const KelDuration&) = default;

 private:
  int64_t ticks_ = 0;
};

// Text conversions of duration option values: Parse, and ToString in the
// ClockMilliseconds form.
std::istream& operator>>(std::istream& in, KelDuration& duration);
std::ostream& operator<<(std::ostream& out, const KelDuration& duration);
