// SignalSafeText.h: text built in a caller's fixed buffer, for code that may
// not allocate (a signal handler writing a crash log).
//
// Numbers, UTC times and durations come out as the allocating formatters
// write them (FileTimeValue::ToString, KelDuration::ToString with
// ClockMilliseconds). What does not fit is cut off, and the text remembers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class SignalSafeText {
 public:
  // `buffer` holds `capacity` bytes; the text is kept NUL-terminated.
  SignalSafeText(char* buffer, size_t capacity);

  SignalSafeText& Append(std::string_view text);
  SignalSafeText& AppendChar(char c);
  SignalSafeText& AppendUnsigned(uint64_t value);
  // Lower-case hexadecimal, zero-filled to at least `minDigits`.
  SignalSafeText& AppendHex(uint64_t value, int minDigits);
  // "YYYY-MM-DD HH:MM:SS" in UTC of a tick count since 1601; nothing for an
  // unset or unconvertible value.
  SignalSafeText& AppendDateTime(uint64_t fileTimeTicks);
  // "[<days>d ]hh:mm:ss.mmm" of a tick count; a negative one counts as 0.
  SignalSafeText& AppendDurationClock(int64_t ticks);

  void Clear();
  const char* Data() const { return buffer_; }
  size_t Size() const { return length_; }
  std::string_view View() const { return std::string_view(buffer_, length_); }
  bool Truncated() const { return truncated_; }

 private:
  SignalSafeText& AppendPadded(uint64_t value, int digits);

  char* buffer_;
  size_t capacity_;
  size_t length_ = 0;
  bool truncated_ = false;
};
