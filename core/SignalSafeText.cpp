// SignalSafeText.cpp
#include "core/SignalSafeText.h"

#include "core/CalendarTime.h"
#include "core/FileTimeValue.h"

namespace {

// A tick is 1/10000 of a millisecond (100 ns), so a second is 10,000,000 ticks and a day
// 864,000,000,000; AppendDurationClock splits its count with these.
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerSecond = 1000 * kTicksPerMs;
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;

}  // namespace

SignalSafeText::SignalSafeText(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {
  if (capacity_ > 0) buffer_[0] = '\0';
}

void SignalSafeText::Clear() {
  length_ = 0;
  truncated_ = false;
  if (capacity_ > 0) buffer_[0] = '\0';
}

SignalSafeText& SignalSafeText::AppendChar(char c) {
  // One byte always stays free for the NUL, so a capacity of n holds at most n - 1 characters and
  // 0 or 1 holds none; a refused character only sets truncated_, and since length_ stops growing
  // every later one is refused too.
  if (length_ + 1 >= capacity_) {
    truncated_ = true;
    return *this;
  }
  buffer_[length_++] = c;
  buffer_[length_] = '\0';
  return *this;
}

SignalSafeText& SignalSafeText::Append(std::string_view text) {
  for (char c : text) AppendChar(c);
  return *this;
}

// Digits come out least significant first into `reversed` (at most 20 for 64 bits), zeros fill up
// to `digits`, then the digits are copied back in order; a longer number is never cut, so 7 with 2
// digits gives "07" and 123 gives "123".
SignalSafeText& SignalSafeText::AppendPadded(uint64_t value, int digits) {
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < digits; ++i) AppendChar('0');
  while (n > 0) AppendChar(reversed[--n]);
  return *this;
}

SignalSafeText& SignalSafeText::AppendUnsigned(uint64_t value) { return AppendPadded(value, 1); }

SignalSafeText& SignalSafeText::AppendHex(uint64_t value, int minDigits) {
  char reversed[16];
  int n = 0;
  do {
    reversed[n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  for (int i = n; i < minDigits; ++i) AppendChar('0');
  while (n > 0) AppendChar(reversed[--n]);
  return *this;
}

SignalSafeText& SignalSafeText::AppendDateTime(uint64_t fileTimeTicks) {
  if (fileTimeTicks == 0) return *this;
  const CalendarTime time(FileTimeValue::FromTicks(fileTimeTicks));
  if (!time.IsValid()) return *this;
  AppendPadded(time.GetYear(), 4).AppendChar('-');
  AppendPadded(time.GetMonth(), 2).AppendChar('-');
  AppendPadded(time.GetDay(), 2).AppendChar(' ');
  AppendPadded(time.GetHour(), 2).AppendChar(':');
  AppendPadded(time.GetMinute(), 2).AppendChar(':');
  return AppendPadded(time.GetSecond(), 2);
}

// For 900,612,340,000 ticks: 1 day gives "1d ", and the 36,612,340,000 left give "01:01:01.234";
// hours come from the remainder of a day, so they stay below 24.
SignalSafeText& SignalSafeText::AppendDurationClock(int64_t ticks) {
  if (ticks < 0) ticks = 0;
  const uint64_t t = static_cast<uint64_t>(ticks);
  const uint64_t days = t / kTicksPerDay;
  if (days > 0) AppendUnsigned(days).Append("d ");
  const uint64_t inDay = t % kTicksPerDay;
  AppendPadded(inDay / (3600 * kTicksPerSecond), 2).AppendChar(':');
  AppendPadded(inDay / (60 * kTicksPerSecond) % 60, 2).AppendChar(':');
  AppendPadded(inDay / kTicksPerSecond % 60, 2).AppendChar('.');
  return AppendPadded(inDay / kTicksPerMs % 1000, 3);
}
