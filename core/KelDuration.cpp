// KelDuration.cpp: unit table, text forms and the duration grammar.
#include "core/KelDuration.h"

#include <array>
#include <cstdlib>
#include <istream>
#include <locale.h>
#include <string>
#include <ostream>
#include <string_view>

#include "core/FatalStop.h"
#include "core/TextUtils.h"

namespace {

// Indexed by the numeric value of KelTimePrecision, so the order of entries must follow the enum;
// TicksPerUnit checks the index before reading. A minute is 60 × 10,000,000 = 600,000,000 ticks.
constexpr std::array<int64_t, 11> kTicksPerUnit = {
    1LL,                  // tick
    10LL,                 // microsecond
    10000LL,              // millisecond
    10000000LL,           // second
    600000000LL,          // minute
    36000000000LL,        // hour
    864000000000LL,       // day
    6048000000000LL,      // week
    25920000000000LL,     // month: 30 days
    315360000000000LL,    // year: 365 days
    3155328000000000LL,   // decade: 3652 days
};

// Named copies of table entries, used by the clock forms of parsing and ToString.
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMinute = 600000000;
constexpr int64_t kTicksPerHour = 36000000000;
constexpr int64_t kTicksPerDay = 864000000000;

// Example: count -2 in seconds multiplies as unsigned and casts back to the 64-bit pattern of
// -20,000,000.
int64_t WrappingProduct(int64_t count, KelTimePrecision unit) {
  // Unsigned multiplication wraps where signed would be undefined; the bits
  // are those of the two's-complement product.
  return static_cast<int64_t>(static_cast<uint64_t>(count) *
                              static_cast<uint64_t>(KelDuration::TicksPerUnit(unit)));
}

// ---- Parsing ---------------------------------------------------------------

// Characters pulled from a stream buffer on demand, so that the grammar can
// try a form, fail and start the next one from the same place. What was pulled
// beyond the match goes back into the buffer.
class Lookahead {
 public:
  // Only borrows the buffer; the stream must outlive this object, and characters are pulled only
  // as At asks for them.
  explicit Lookahead(std::streambuf* buffer) : buffer_(buffer) {}

  // The character at `pos`, or -1 past the end of the stream.
  int At(size_t pos) {
    // Once end of stream is seen, atEnd_ stays set and no further sbumpc is attempted.
    while (text_.size() <= pos && !atEnd_) {
      const std::streambuf::int_type c = buffer_->sbumpc();
      if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
        atEnd_ = true;
      } else {
        text_.push_back(std::streambuf::traits_type::to_char_type(c));
      }
    }
    // The cast keeps bytes of 0x80 and above positive, so no character can be taken for the -1 end
    // marker.
    return pos < text_.size() ? static_cast<unsigned char>(text_[pos]) : -1;
  }

  std::string_view Text(size_t from, size_t to) const {
    // `to` must not be below `from`; substr clamps the length to what has been read.
    return std::string_view(text_).substr(from, to - from);
  }

  // Returns the characters from `used` on to the stream; false when the
  // stream buffer cannot take them back.
  bool Keep(size_t used) {
    // Puts back the last character first, so the stream sees the rest again in its original order;
    // on a refused put-back, text_ keeps the characters not yet returned.
    while (text_.size() > used) {
      if (std::streambuf::traits_type::eq_int_type(buffer_->sputbackc(text_.back()),
                                                   std::streambuf::traits_type::eof())) {
        return false;
      }
      text_.pop_back();
    }
    return true;
  }

  // True when the match of `used` characters ends at the end of the stream.
  bool EndsStream(size_t used) const { return atEnd_ && used == text_.size(); }

 private:
  std::streambuf* buffer_;
  std::string text_;
  bool atEnd_ = false;
};

// Largest size_t, used as the position that means no match.
constexpr size_t kNoMatch = static_cast<size_t>(-1);

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t SkipDigits(Lookahead& in, size_t pos) {
  while (IsDigit(in.At(pos))) ++pos;
  return pos;
}

size_t SkipSpaces(Lookahead& in, size_t pos) {
  while (IsSpace(in.At(pos))) ++pos;
  return pos;
}

// A match: where it ends and its value in ticks, or that the text matched but
// its value does not fit 64 bits.
struct Match {
  // A default Match means no match, so `return {}` reports failure.
  size_t end = kNoMatch;
  int64_t ticks = 0;
  bool outOfRange = false;
  bool Found() const { return end != kNoMatch; }
};

Match OutOfRange(size_t end) {
  Match m;
  m.end = end;
  m.outOfRange = true;
  return m;
}

// Real number: [+-] (digits [. digits] | . digits) [(e|E) [+-] digits].
size_t ScanReal(Lookahead& in, size_t pos) {
  size_t p = pos;
  if (in.At(p) == '+' || in.At(p) == '-') ++p;
  const size_t intEnd = SkipDigits(in, p);
  bool anyDigit = intEnd > p;
  p = intEnd;
  if (in.At(p) == '.') {
    const size_t fracEnd = SkipDigits(in, p + 1);
    // The dot is taken only when digits stand on at least one side of it.
    if (anyDigit || fracEnd > p + 1) {
      anyDigit = anyDigit || fracEnd > p + 1;
      p = fracEnd;
    }
  }
  if (!anyDigit) return kNoMatch;
  if (in.At(p) == 'e' || in.At(p) == 'E') {
    size_t q = p + 1;
    if (in.At(q) == '+' || in.At(q) == '-') ++q;
    const size_t expEnd = SkipDigits(in, q);
    if (expEnd > q) p = expEnd;
  }
  return p;
}

double ToDouble(std::string_view text) {
  // strtod with the C locale object: the decimal point is always '.',
  // whatever the process locale.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, cLocale);
}

struct UnitWord {
  std::string_view word;
  KelTimePrecision unit;
};

// ScanUnit keeps the longest match, so "ms" wins over "m" and "MINUTES" over "MINUTE"; months,
// years and decades have word forms only, and no word names a tick.
constexpr UnitWord kUnitWords[] = {
    {"us", KelTimePrecision::Microsecond}, {"ms", KelTimePrecision::Millisecond},
    {"s", KelTimePrecision::Second},       {"SECOND", KelTimePrecision::Second},
    {"SECONDS", KelTimePrecision::Second}, {"m", KelTimePrecision::Minute},
    {"MINUTE", KelTimePrecision::Minute},  {"MINUTES", KelTimePrecision::Minute},
    {"h", KelTimePrecision::Hour},         {"HOUR", KelTimePrecision::Hour},
    {"HOURS", KelTimePrecision::Hour},     {"d", KelTimePrecision::Day},
    {"DAY", KelTimePrecision::Day},        {"DAYS", KelTimePrecision::Day},
    {"w", KelTimePrecision::Week},         {"WEEK", KelTimePrecision::Week},
    {"WEEKS", KelTimePrecision::Week},     {"MONTH", KelTimePrecision::Month},
    {"MONTHS", KelTimePrecision::Month},   {"YEAR", KelTimePrecision::Year},
    {"YEARS", KelTimePrecision::Year},     {"DECADE", KelTimePrecision::Decade},
    {"DECADES", KelTimePrecision::Decade},
};

// The longest unit word at `pos`, case-sensitive.
size_t ScanUnit(Lookahead& in, size_t pos, KelTimePrecision& unit) {
  size_t best = 0;
  for (const UnitWord& w : kUnitWords) {
    // Words no longer than the best match so far cannot replace it.
    if (w.word.size() <= best) continue;
    size_t i = 0;
    while (i < w.word.size() && in.At(pos + i) == static_cast<unsigned char>(w.word[i])) ++i;
    if (i == w.word.size()) {
      best = i;
      unit = w.unit;
    }
  }
  // Example: "5 sec" matches "s" and leaves "ec" after the match.
  return best == 0 ? kNoMatch : pos + best;
}

// Number, optional white space, unit word.
Match MatchNumberAndUnit(Lookahead& in, size_t pos) {
  const size_t numberEnd = ScanReal(in, pos);
  if (numberEnd == kNoMatch) return {};
  KelTimePrecision unit = KelTimePrecision::Tick;
  const size_t end = ScanUnit(in, SkipSpaces(in, numberEnd), unit);
  if (end == kNoMatch) return {};
  // Example: "1.5 s" gives 10,000,000 × 1.5 = 15,000,000 ticks; the cast below truncates toward
  // zero.
  const double value =
      static_cast<double>(KelDuration::TicksPerUnit(unit)) * ToDouble(in.Text(pos, numberEnd));
  // Converting a double outside the 64-bit range (or NaN) is undefined.
  if (!(value >= -0x1p63 && value < 0x1p63)) return OutOfRange(end);
  Match m;
  m.end = end;
  m.ticks = static_cast<int64_t>(value);
  return m;
}

// Exactly two decimal digits.
size_t ScanTwoDigits(Lookahead& in, size_t pos, int64_t& value) {
  if (!IsDigit(in.At(pos)) || !IsDigit(in.At(pos + 1))) return kNoMatch;
  value = (in.At(pos) - '0') * 10 + (in.At(pos + 1) - '0');
  return pos + 2;
}

// [number unit [spaces]] hh ":" mm ":" ss ["." milliseconds]
Match MatchClock(Lookahead& in, size_t pos) {
  size_t p = pos;
  int64_t total = 0;
  bool outOfRange = false;
  const Match prefix = MatchNumberAndUnit(in, pos);
  if (prefix.Found()) {
    p = SkipSpaces(in, prefix.end);
    total = prefix.ticks;
    outOfRange = prefix.outOfRange;
  }
  int64_t hours = 0;
  int64_t minutes = 0;
  int64_t seconds = 0;
  // Each field is any two digits, so "99:99:99" is 99 h 99 min 99 s.
  p = ScanTwoDigits(in, p, hours);
  if (p == kNoMatch || in.At(p) != ':') return {};
  p = ScanTwoDigits(in, p + 1, minutes);
  if (p == kNoMatch || in.At(p) != ':') return {};
  p = ScanTwoDigits(in, p + 1, seconds);
  if (p == kNoMatch) return {};
  int64_t milliseconds = 0;
  // The digits after the dot are read as a whole count of milliseconds (".500" is 500 ms); a dot
  // not followed by a digit stays in the stream.
  if (in.At(p) == '.' && IsDigit(in.At(p + 1))) {
    ++p;
    while (IsDigit(in.At(p))) {
      // Overflow marks the match out of range but still consumes every digit, so the match ends
      // after the last one.
      if (__builtin_mul_overflow(milliseconds, 10, &milliseconds) ||
          __builtin_add_overflow(milliseconds, in.At(p) - '0', &milliseconds)) {
        outOfRange = true;
      }
      ++p;
    }
  }
  int64_t msTicks = 0;
  // Two-digit fields keep hours, minutes and seconds within 64 bits; only adding the prefix and
  // the milliseconds can overflow.
  if (outOfRange || __builtin_mul_overflow(milliseconds, kTicksPerMs, &msTicks) ||
      __builtin_add_overflow(total, hours * kTicksPerHour + minutes * kTicksPerMinute +
                                        seconds * kTicksPerSecond, &total) ||
      __builtin_add_overflow(total, msTicks, &total)) {
    return OutOfRange(p);
  }
  Match m;
  m.end = p;
  m.ticks = total;
  return m;
}

// [+-] digits, a signed 32-bit count of milliseconds.
Match MatchInteger(Lookahead& in, size_t pos) {
  size_t p = pos;
  const bool negative = in.At(p) == '-';
  if (in.At(p) == '+' || in.At(p) == '-') ++p;
  if (!IsDigit(in.At(p))) return {};
  int64_t value = 0;
  for (; IsDigit(in.At(p)); ++p) {
    value = value * 10 + (in.At(p) - '0');
    // Stops at 2^31, so a long run of digits cannot overflow `value`; 2^31 itself passes only when
    // negative.
    if (value > 2147483648LL) return {};
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return {};
  Match m;
  m.end = p;
  m.ticks = value * kTicksPerMs;
  return m;
}

}  // namespace

// Widened to 64 bits before the product, so `count` times the unit can exceed 32 bits without
// loss.
KelDuration::KelDuration(int32_t count, KelTimePrecision unit)
    : ticks_(WrappingProduct(static_cast<int64_t>(count), unit)) {}

KelDuration::KelDuration(uint32_t count, KelTimePrecision unit)
    : ticks_(WrappingProduct(static_cast<int64_t>(count), unit)) {}

KelDuration::KelDuration(int64_t count, KelTimePrecision unit)
    : ticks_(WrappingProduct(count, unit)) {}

int64_t KelDuration::TicksPerUnit(KelTimePrecision unit) {
  const int index = static_cast<int>(unit);
  // Catches an enum value cast from an integer outside 0 to 10.
  if (index < 0 || index >= static_cast<int>(kTicksPerUnit.size())) KEL_FATAL_STOP("");
  return kTicksPerUnit[static_cast<size_t>(index)];
}

// Integer division truncates toward zero: -15,000,000 ticks is -1 second.
int64_t KelDuration::Get(KelTimePrecision unit) const { return ticks_ / TicksPerUnit(unit); }

std::istream& KelDuration::Parse(std::istream& in) {
  // Zeroed first so every failure leaves the value zero.
  ticks_ = 0;
  // Reads from the stream buffer directly, without a sentry, so leading white space is not
  // skipped.
  std::streambuf* buffer = in.rdbuf();
  if (!in.good() || buffer == nullptr) {
    in.setstate(std::ios_base::failbit);
    return in;
  }
  Lookahead text(buffer);
  if (text.At(0) < 0) {
    in.setstate(std::ios_base::failbit | std::ios_base::eofbit);
    return in;
  }
  // The clock form goes first because it starts with the number-and-unit form; number-and-unit
  // goes before the integer form, which would take "5s" as 5 ms and leave the "s".
  Match m = MatchClock(text, 0);
  if (!m.Found()) m = MatchNumberAndUnit(text, 0);
  if (!m.Found()) m = MatchInteger(text, 0);
  if (!m.Found() || m.outOfRange) {
    // On failure every character read goes back to the stream.
    if (!text.Keep(0)) in.setstate(std::ios_base::badbit);
    in.setstate(std::ios_base::failbit);
    return in;
  }
  // Taken before Keep, which shortens the text that EndsStream compares against.
  const bool endsStream = text.EndsStream(m.end);
  if (!text.Keep(m.end)) {
    in.setstate(std::ios_base::badbit | std::ios_base::failbit);
    return in;
  }
  ticks_ = m.ticks;
  if (endsStream) in.setstate(std::ios_base::eofbit);
  return in;
}

std::string KelDuration::ToString(DurationFormat format) const {
  const int f = static_cast<int>(format);
  std::string out;
  auto part = [&out](const std::string& text) {
    if (!out.empty()) out += ' ';
    out += text;
  };

  const int64_t days = ticks_ / kTicksPerDay;
  // The day part leads every format when there is at least one whole day.
  if (days > 0) part(::ToString(days) + (f == 4 ? (days == 1 ? " day" : " days") : "d"));
  // Each below one day, so they fit 32 bits.
  const int32_t hours = static_cast<int32_t>(ticks_ / kTicksPerHour % 24);
  const int32_t minutes = static_cast<int32_t>(ticks_ / kTicksPerMinute % 60);
  const int32_t seconds = static_cast<int32_t>(ticks_ / kTicksPerSecond % 60);
  const int32_t milliseconds = static_cast<int32_t>(ticks_ / kTicksPerMs % 1000);

  // ClockMilliseconds and Clock write a zero-padded hh:mm:ss, the first with .mmm appended.
  if (f == 1 || f == 3) {
    std::string clock = ::ToStringPadded(hours, 2) + ':' + ::ToStringPadded(minutes, 2) +
                        ':' + ::ToStringPadded(seconds, 2);
    if (f == 1) clock += '.' + ::ToStringPadded(milliseconds, 3);
    part(clock);
  } else if (f >= 2 && f <= 7) {
    const bool words = f == 2 || f == 4;
    // Parts still allowed in Brief after the day part. Example: 1d 1h 1m 1s gives "1d 1h"; 5m 3s
    // with no days gives "5m 3s".
    int budget = out.empty() ? 2 : 1;
    if (hours > 0) {
      part(::ToString(hours) + (words ? (hours == 1 ? " hour" : " hours") : "h"));
      --budget;
    }
    // The Hours format ends with the hour part.
    if (f != 2) {
      if (minutes > 0 && (f != 7 || budget > 0)) {
        part(::ToString(minutes) + (f == 4 ? (minutes == 1 ? " minute" : " minutes") : "m"));
        --budget;
      }
      // Seconds are written even at zero when nothing precedes them, so a zero duration gives "0s"
      // or "0 seconds"; UnitsMilliseconds is excluded from that rule.
      if ((out.empty() && f != 6) || (seconds > 0 && (f != 7 || budget > 0))) {
        part(::ToString(seconds) + (f == 4 ? (seconds == 1 ? " second" : " seconds") : "s"));
        --budget;
      }
      // Milliseconds appear only in UnitsMilliseconds, and only when not zero.
      if (f == 6 && milliseconds > 0) part(::ToString(milliseconds) + "ms");
    }
  }
  return out;
}

std::istream& operator>>(std::istream& in, KelDuration& duration) { return duration.Parse(in); }

std::ostream& operator<<(std::ostream& out, const KelDuration& duration) {
  // For a non-negative value this text reads back through Parse's clock form, with any ticks below
  // a millisecond dropped.
  return out << duration.ToString(DurationFormat::ClockMilliseconds);
}
