// Allocation-free text against the allocating formatters it stands in for.
#include "core/SignalSafeText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/FileTimeValue.h"
#include "core/KelDuration.h"

namespace {

// Each row formats one tick count both ways, and the two texts must match exactly. The rows cover
// the epoch, a leap day, the last value of the seven-digit fraction, the earliest nonzero tick,
// the values on either side of the sign bit, and zero.
TEST(SignalSafeTextTest, TimesMatchTheFileTimeText) {
  const uint64_t kEpoch1970 = 116444736000000000ULL;
  const uint64_t rows[] = {
      kEpoch1970,                                  // 1970-01-01 00:00:00
      kEpoch1970 + 951782400ULL * 10000000ULL,     // 2000-02-29
      kEpoch1970 + 1709251199ULL * 10000000ULL + 9999999ULL,  // 2024-02-29 23:59:59.9999999
      1,                                           // 1601-01-01
      0x7FFFFFFFFFFFFFFFULL,                       // the last convertible value
      0x8000000000000000ULL,                       // not convertible
      0,                                           // unset
  };
  for (uint64_t ticks : rows) {
    char buffer[64];
    // A fresh buffer for each row keeps text from one row out of the next.
    SignalSafeText text(buffer, sizeof buffer);
    text.AppendDateTime(ticks);
    EXPECT_EQ(std::string(text.View()), FileTimeValue::FromTicks(ticks).ToString()) << ticks;
  }
}

// ms is ten thousand ticks, so a tick is 100 ns. The rows run from zero and a single tick, which
// is below a millisecond, through exactly one day to 400 days and 3661 seconds, where the day
// count must still match the clock form.
TEST(SignalSafeTextTest, DurationsMatchTheClockFormWithMilliseconds) {
  const int64_t ms = 10000;
  const int64_t rows[] = {0,
                          1,
                          999 * ms,
                          61 * 1000 * ms + 5 * ms,
                          (3600 * 23 + 59 * 60 + 59) * 1000 * ms + 999 * ms,
                          86400LL * 1000 * ms,
                          (86400LL * 400 + 3661) * 1000 * ms + 500 * ms};
  for (int64_t ticks : rows) {
    char buffer[64];
    SignalSafeText text(buffer, sizeof buffer);
    text.AppendDurationClock(ticks);
    EXPECT_EQ(std::string(text.View()),
              KelDuration(ticks, KelTimePrecision::Tick).ToString(DurationFormat::ClockMilliseconds))
        << ticks;
  }
}

TEST(SignalSafeTextTest, NumbersMatchPrintf) {
  const uint64_t rows[] = {0, 7, 10, 0x80000003ULL, 0xc00000fdULL, 18446744073709551615ULL};
  for (uint64_t value : rows) {
    char buffer[64];
    char expected[64];
    SignalSafeText text(buffer, sizeof buffer);
    // The calls chain because each append returns the text itself. A hex width of 8 matches
    // %08llx, so values wider than eight digits must print in full rather than be cut to eight.
    text.AppendUnsigned(value).AppendChar('|').AppendHex(value, 8);
    std::snprintf(expected, sizeof expected, "%llu|%08llx", static_cast<unsigned long long>(value),
                  static_cast<unsigned long long>(value));
    EXPECT_STREQ(text.Data(), expected);
  }
}

TEST(SignalSafeTextTest, TextThatDoesNotFitIsCutAndSaysSo) {
  char buffer[8];
  // Eight bytes hold seven characters plus the terminator. "1234" fits, and "56789" has room only
  // for "567" in the three places left, which sets the truncation flag.
  SignalSafeText text(buffer, sizeof buffer);
  text.Append("1234");
  EXPECT_FALSE(text.Truncated());
  text.Append("56789");
  EXPECT_TRUE(text.Truncated());
  EXPECT_EQ(text.View(), "1234567");
  // The last byte is still a terminator after the cut.
  EXPECT_EQ(buffer[7], '\0');
}

}  // namespace
