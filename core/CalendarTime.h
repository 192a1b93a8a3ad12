// CalendarTime.h: the broken-down UTC form of a FileTimeValue, used to print it.
//
// The conversion is plain arithmetic on the tick count (proleptic Gregorian
// calendar, no time zone, no time_t limits) and allocates nothing, so the crash
// handler may use it from a signal handler.
#pragma once

#include <cstdint>
#include <string>

#include "core/FileTimeValue.h"

class CalendarTime {
 public:
  // Text forms.
  static constexpr int kFormatDateTime = 2;  // 2026-03-07 09:05:00
  static constexpr int kFormatIso8601 = 8;   // 2026-03-07T09:05:00Z (analytics)

  // Valid when the value is set and its tick count is at most 0x7FFFFFFFFFFFFFFF;
  // otherwise every field is 0.
  explicit CalendarTime(const FileTimeValue& time);

  bool IsValid() const { return valid_; }
  uint16_t GetYear() const { return year_; }
  uint16_t GetMonth() const { return month_; }          // 1-12
  uint16_t GetDayOfWeek() const { return dayOfWeek_; }  // 0 = Sunday
  uint16_t GetDay() const { return day_; }              // 1-31
  uint16_t GetHour() const { return hour_; }
  uint16_t GetMinute() const { return minute_; }
  uint16_t GetSecond() const { return second_; }
  uint16_t GetMilliseconds() const { return milliseconds_; }

  // Writes the text in `format` to `out`; "" when invalid or for a format other
  // than the two above.
  void ToString(std::string& out, int format) const;

 private:
  uint16_t year_ = 0;
  uint16_t month_ = 0;
  uint16_t dayOfWeek_ = 0;
  uint16_t day_ = 0;
  uint16_t hour_ = 0;
  uint16_t minute_ = 0;
  uint16_t second_ = 0;
  uint16_t milliseconds_ = 0;
  bool valid_ = false;
};
