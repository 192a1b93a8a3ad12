// CalendarTime.cpp: tick count to calendar fields, and their text forms.
#include "core/CalendarTime.h"

#include "core/TextUtils.h"

namespace {

constexpr uint64_t kTicksPerMs = 10000;
// One day is 24 × 3,600,000 ms, and each ms is 10,000 ticks, which gives 864,000,000,000.
constexpr uint64_t kTicksPerDay = 864000000000ULL;
constexpr uint64_t kLastConvertible = 0x7FFFFFFFFFFFFFFFULL;
// Days from 0000-03-01 to 1601-01-01 in the proleptic Gregorian calendar.
constexpr int64_t kDaysFromMarch0To1601 = 584694;

}  // namespace

CalendarTime::CalendarTime(const FileTimeValue& time) {
  const uint64_t ticks = time.GetTicks();
  // A zero count means unset, and counts above the signed 64-bit maximum are refused; both leave
  // every field 0 and valid_ false.
  if (ticks == 0 || ticks > kLastConvertible) return;
  const uint64_t days = ticks / kTicksPerDay;
  const uint64_t msOfDay = ticks % kTicksPerDay / kTicksPerMs;

  // Days counted from a March 1st, in 400-year eras of 146,097 days, so that
  // the leap day ends a year.
  const int64_t z = static_cast<int64_t>(days) + kDaysFromMarch0To1601;
  // Worked example, days = 0: z = 584694, era = 4, dayOfEra = 306, yearOfEra = 0, dayOfYear = 306,
  // monthFromMarch = 10, day = 1, month = 1, year = 1600 + 1, giving 1601-01-01.
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  // The divisions by 1460, 36524 and 146096 remove the leap days of the 4-, 100- and 400-year
  // cycles, so that dividing by 365 gives the whole year within the era.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Five months from March hold 153 days (31+30+31+30+31); that ratio maps the day of year to its
  // month.
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  // The largest accepted count lands in about year 30828, which fits uint16_t.
  year_ = static_cast<uint16_t>(year);
  month_ = static_cast<uint16_t>(month);
  day_ = static_cast<uint16_t>(day);
  // In the example, days = 0 gives 1, Monday.
  dayOfWeek_ = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  hour_ = static_cast<uint16_t>(msOfDay / 3600000);
  minute_ = static_cast<uint16_t>(msOfDay / 60000 % 60);
  second_ = static_cast<uint16_t>(msOfDay / 1000 % 60);
  milliseconds_ = static_cast<uint16_t>(msOfDay % 1000);
  valid_ = true;
}

void CalendarTime::ToString(std::string& out, int format) const {
  out.clear();
  if (!valid_ || (format != kFormatDateTime && format != kFormatIso8601)) return;
  // The year is not padded; every other field is padded to two digits.
  out = ::ToString(uint32_t{year_}) + '-' + ToStringPadded(month_, 2) + '-' +
        ToStringPadded(day_, 2) + (format == kFormatIso8601 ? 'T' : ' ') +
        ToStringPadded(hour_, 2) + ':' + ToStringPadded(minute_, 2) + ':' +
        ToStringPadded(second_, 2);
  if (format == kFormatIso8601) out += 'Z';
}
