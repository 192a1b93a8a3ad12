// FileTimeValue.cpp: the wall clock as a value.
#include "core/FileTimeValue.h"

#include <ostream>

#include "core/CalendarTime.h"
#include "platform/Clock.h"

FileTimeValue::FileTimeValue() : ticks_(Kel::Sys::GetSystemTimeAsFileTime()) {}

// ticks_ keeps its member default 0, which means unset; the clock is not read.
FileTimeValue::FileTimeValue(int /*unset*/) {}

FileTimeValue::FileTimeValue(const KelDuration& offset)
    : FileTimeValue(FileTimeValue() + offset) {}

FileTimeValue FileTimeValue::FromTicks(uint64_t ticks) {
  // Unset first, so the clock is not read before ticks_ is overwritten.
  FileTimeValue value(0);
  value.ticks_ = ticks;
  return value;
}

void FileTimeValue::SetToNow() { ticks_ = Kel::Sys::GetSystemTimeAsFileTime(); }

std::string FileTimeValue::ToString() const {
  std::string text;
  CalendarTime(*this).ToString(text, CalendarTime::kFormatDateTime);
  return text;
}

KelDuration FileTimeValue::operator-(const FileTimeValue& other) const {
  // Unsigned subtraction wraps, then the cast makes it signed: 5 minus 8 ticks gives -3.
  return KelDuration(static_cast<int64_t>(ticks_ - other.ticks_), KelTimePrecision::Tick);
}

FileTimeValue operator+(const FileTimeValue& time, const KelDuration& offset) {
  // A negative duration wraps to a huge unsigned count, so adding moves back: 100 plus -30 ticks
  // gives 70.
  return FileTimeValue::FromTicks(time.GetTicks() +
                                  static_cast<uint64_t>(offset.Get(KelTimePrecision::Tick)));
}

std::ostream& operator<<(std::ostream& out, const FileTimeValue& time) {
  return out << time.ToString();
}
