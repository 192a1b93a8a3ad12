// Points in time: calendar fields and texts against Python's datetime and
// coreutils date, ordering, arithmetic and the clock they read.
#include "core/FileTimeValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/CalendarTime.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

namespace {

// One tick is 100 nanoseconds, ten million to the second.
constexpr uint64_t kTicksPerSecond = 10000000;
// 2026-03-07 09:05:00 UTC.
constexpr uint64_t kExample = 134173479000000000ULL;
// The last tick a calendar time can show: 30828-09-14 02:48:05.4775807.
constexpr uint64_t kLastConvertible = 0x7FFFFFFFFFFFFFFFULL;

using Kel::Test::Split;

std::string Text(const CalendarTime& c, int format) {
  // Starting from a non-empty text makes an empty result prove ToString cleared the output rather
  // than leaving it alone.
  std::string out = "stale";
  c.ToString(out, format);
  return out;
}

// Instants drawn by Python from a fixed seed: uniform over 1601-9999, more
// before 1970, and around the leap days of ordinary, century and 400-year
// years. Each line: ticks|date time|ISO stamp|day of week (0 = Sunday)|ms.
const char kPythonInstants[] = R"(
import random
from datetime import datetime, timedelta
E = datetime(1601, 1, 1)
def ticks(d): return (d - E) // timedelta(microseconds=1) * 10
rnd = random.Random(1141)
last = ticks(datetime(9999, 12, 31, 23, 59, 59, 999999)) + 9
pre70 = ticks(datetime(1970, 1, 1))
out = [1, 9_999_999, 10_000_000, pre70 - 1, pre70, pre70 + 1, last,
       ticks(datetime(1601, 12, 31, 23, 59, 59, 999999)) + 9]
out += [rnd.randint(1, last) for _ in range(2000)]
out += [rnd.randint(1, pre70) for _ in range(300)]
for y in (1604, 1700, 1800, 1900, 1968, 2000, 2023, 2024, 2100, 2400, 9996):
    lo = ticks(datetime(y, 2, 27)); hi = ticks(datetime(y, 3, 2))
    out += [rnd.randint(lo, hi) for _ in range(40)]
    out += [ticks(datetime(y, 2, 28, 23, 59, 59)) + 9_999_999, ticks(datetime(y, 3, 1))]
for t in out:
    d = E + timedelta(microseconds=t // 10)
    print(t, d.strftime('%Y-%m-%d %H:%M:%S'), d.strftime('%Y-%m-%dT%H:%M:%SZ'),
          d.isoweekday() % 7, d.microsecond // 1000, sep='|')
)";

TEST(CalendarTimeTest, FieldsAndTextsMatchPythonDatetime) {
  const std::string out = Kel::Test::RunPython(kPythonInstants);
  const std::vector<std::string> lines = Split(out, '\n');
  // The script prints 8 fixed instants, 2000 and 300 random ones and 42 for each of 11 years, 2770
  // lines, so fewer than 2500 means it did not run through.
  ASSERT_GT(lines.size(), 2500u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::vector<std::string> f = Split(line, '|');
    ASSERT_EQ(f.size(), 5u);
    const FileTimeValue t = FileTimeValue::FromTicks(std::stoull(f[0]));
    const CalendarTime c(t);
    ASSERT_TRUE(c.IsValid());
    // Each Python line is checked field by field against CalendarTime and FileTimeValue::ToString.
    EXPECT_EQ(Text(c, CalendarTime::kFormatDateTime), f[1]);
    EXPECT_EQ(Text(c, CalendarTime::kFormatIso8601), f[2]);
    EXPECT_EQ(t.ToString(), f[1]);
    EXPECT_EQ(c.GetDayOfWeek(), std::stoi(f[3]));
    EXPECT_EQ(c.GetMilliseconds(), std::stoi(f[4]));
    // The year can be read from the first four characters because Python stops at year 9999.
    EXPECT_EQ(c.GetYear(), std::stoi(f[1].substr(0, 4)));
  }
}

// Ticks to text and back: Python reads our stamps and gets the tick count
// cut to whole seconds.
TEST(CalendarTimeTest, TextsReadBackToTheSameSecond) {
  // A fixed seed makes every run draw the same instants.
  std::mt19937_64 rng(1142);
  std::uniform_int_distribution<uint64_t> any(1, 2650467743999999999ULL);  // up to 9999
  std::vector<uint64_t> ticks = {1, kExample, 2650467743999999999ULL};
  for (int i = 0; i < 1000; ++i) ticks.push_back(any(rng));
  std::string input;
  for (uint64_t t : ticks) {
    std::string iso;
    CalendarTime(FileTimeValue::FromTicks(t)).ToString(iso, CalendarTime::kFormatIso8601);
    input += FileTimeValue::FromTicks(t).ToString() + "|" + iso + "\n";
  }
  const std::string out = Kel::Test::RunPython(
      "import sys\n"
      "from datetime import datetime, timedelta\n"
      "E = datetime(1601, 1, 1)\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    a, b = line.split('|')\n"
      "    ta = datetime.strptime(a, '%Y-%m-%d %H:%M:%S') - E\n"
      "    tb = datetime.strptime(b, '%Y-%m-%dT%H:%M:%SZ') - E\n"
      "    print(ta // timedelta(microseconds=1) * 10, tb // timedelta(microseconds=1) * 10)\n",
      {}, input);
  const std::vector<std::string> lines = Split(out, '\n');
  ASSERT_EQ(lines.size(), ticks.size());
  for (size_t i = 0; i < ticks.size(); ++i) {
    // Python reads only whole seconds, so the expected tick count drops the remainder:
    // 134173479000000015 would become 134173479000000000.
    const std::string whole = std::to_string(ticks[i] - ticks[i] % kTicksPerSecond);
    EXPECT_EQ(lines[i], whole + " " + whole) << ticks[i];
  }
}

// Beyond Python's year 9999, up to the last convertible tick: coreutils date.
TEST(CalendarTimeTest, FarDatesMatchCoreutilsDate) {
  std::mt19937_64 rng(30828);
  // The range runs from the first tick past Python's range up to the last convertible one.
  std::uniform_int_distribution<uint64_t> far(2650467744000000000ULL, kLastConvertible);
  std::vector<uint64_t> ticks = {2650467744000000000ULL, kLastConvertible};
  for (int i = 0; i < 300; ++i) ticks.push_back(far(rng));
  std::string input;
  for (uint64_t t : ticks) {
    // Whole seconds, shifted by a fixed offset to the count date reads after "@", one per line.
    input += "@" + std::to_string(static_cast<int64_t>(t / kTicksPerSecond) - 11644473600LL) + "\n";
  }
  Kel::Test::ChildOptions options;
  options.input = input;
  // TZ and -u both keep the local time zone out of date's output.
  options.env["TZ"] = "UTC";
  const Kel::Test::ChildResult r = Kel::Test::RunProgram(
      {"date", "-u", "-f", "-", "+%Y-%m-%d %H:%M:%S|%Y-%m-%dT%H:%M:%SZ|%w"}, options);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
  const std::vector<std::string> lines = Split(r.out, '\n');
  ASSERT_EQ(lines.size(), ticks.size());
  for (size_t i = 0; i < ticks.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const CalendarTime c(FileTimeValue::FromTicks(ticks[i]));
    ASSERT_TRUE(c.IsValid());
    EXPECT_EQ(Text(c, CalendarTime::kFormatDateTime) + "|" +
                  Text(c, CalendarTime::kFormatIso8601) + "|" +
                  std::to_string(c.GetDayOfWeek()),
              lines[i]);
  }
  // FileTimeValue::ToString reaches the same last second as CalendarTime.
  EXPECT_EQ(FileTimeValue::FromTicks(kLastConvertible).ToString(), "30828-09-14 02:48:05");
}

TEST(CalendarTimeTest, UnsetAndUnconvertibleValuesGiveEmptyTexts) {
  struct Case {
    const char* name;
    uint64_t ticks;
  };
  // 0 is unset and values with the top bit set lie past kLastConvertible; each gives an invalid
  // calendar time with zero fields.
  const Case cases[] = {
      {"unset", 0},
      {"top bit set", 0x8000000000000000ULL},
      {"all bits set", 0xFFFFFFFFFFFFFFFFULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileTimeValue t = FileTimeValue::FromTicks(c.ticks);
    const CalendarTime cal(t);
    EXPECT_FALSE(cal.IsValid());
    EXPECT_EQ(cal.GetYear(), 0);
    EXPECT_EQ(cal.GetMonth(), 0);
    EXPECT_EQ(cal.GetDay(), 0);
    EXPECT_EQ(Text(cal, CalendarTime::kFormatDateTime), "");
    EXPECT_EQ(Text(cal, CalendarTime::kFormatIso8601), "");
    EXPECT_EQ(t.ToString(), "");
    std::ostringstream out;
    out << "[" << t << "]";
    // Streaming such a value writes nothing.
    EXPECT_EQ(out.str(), "[]");
  }
}

TEST(CalendarTimeTest, ExampleInstantInBothFormatsAndNoOthers) {
  const FileTimeValue t = FileTimeValue::FromTicks(kExample);
  const CalendarTime c(t);
  EXPECT_EQ(Text(c, CalendarTime::kFormatDateTime), "2026-03-07 09:05:00");
  EXPECT_EQ(Text(c, CalendarTime::kFormatIso8601), "2026-03-07T09:05:00Z");
  std::ostringstream out;
  out << "Created=" << t;
  EXPECT_EQ(out.str(), "Created=2026-03-07 09:05:00");
  // Any format other than the two named ones gives an empty text.
  for (int format : {-1, 0, 1, 3, 7, 9}) EXPECT_EQ(Text(c, format), "") << format;
}

// Ordering compares ticks as signed 64-bit counts, and IsSet is false for 0 and true for 1.
TEST(FileTimeValueTest, OrderedAsSignedTickCounts) {
  const FileTimeValue unset(0);
  const FileTimeValue one = FileTimeValue::FromTicks(1);
  const FileTimeValue example = FileTimeValue::FromTicks(kExample);
  const FileTimeValue topBit = FileTimeValue::FromTicks(0x8000000000000000ULL);
  EXPECT_TRUE(unset < one);
  EXPECT_TRUE(one < example);
  EXPECT_TRUE(example <= example);
  EXPECT_FALSE(example < example);
  EXPECT_TRUE(topBit < unset);  // the top bit makes the value negative
  EXPECT_TRUE(topBit <= one);
  EXPECT_FALSE(example <= one);
  EXPECT_FALSE(unset.IsSet());
  EXPECT_TRUE(one.IsSet());
}

TEST(FileTimeValueTest, DifferencesAreDurationsInTicks) {
  const FileTimeValue a = FileTimeValue::FromTicks(kExample);
  const FileTimeValue b = FileTimeValue::FromTicks(kExample - 15);
  // Subtraction gives a signed KelDuration, read here in ticks.
  EXPECT_EQ((a - b).Get(KelTimePrecision::Tick), 15);
  EXPECT_EQ((b - a).Get(KelTimePrecision::Tick), -15);
  EXPECT_EQ(b + (a - b), a);
  EXPECT_EQ(a + KelDuration(-15, KelTimePrecision::Tick), b);
  const FileTimeValue later = a + KelDuration(90, KelTimePrecision::Minute);
  // 90 minutes after 09:05:00 is 10:35:00, which is 5400 seconds apart.
  EXPECT_EQ(later.ToString(), "2026-03-07 10:35:00");
  EXPECT_EQ((later - a).Get(KelTimePrecision::Second), 5400);
  // Arithmetic wraps rather than trapping.
  const FileTimeValue max = FileTimeValue::FromTicks(0xFFFFFFFFFFFFFFFFULL);
  // The maximum plus one tick wraps to 0, and 0 minus the maximum wraps to 1 tick.
  EXPECT_EQ((max + KelDuration(1, KelTimePrecision::Tick)).GetTicks(), 0u);
  EXPECT_EQ((FileTimeValue(0) - max).Get(KelTimePrecision::Tick), 1);
}

TEST(FileTimeValueTest, NowAndDueTimesReadTheTimeSource) {
  // Pins the time source at kExample for this scope; default construction reads it.
  Kel::Sys::ScopedTimeSourceForTesting pin(kExample);
  EXPECT_EQ(FileTimeValue().GetTicks(), kExample);
  // A duration constructor adds to now: 2 seconds are 20,000,000 ticks, and -1 ms lands 10,000
  // ticks earlier.
  EXPECT_EQ(FileTimeValue(KelDuration(2, KelTimePrecision::Second)).GetTicks(),
            kExample + 2 * kTicksPerSecond);
  EXPECT_EQ(FileTimeValue(KelDuration(-1, KelTimePrecision::Millisecond)).GetTicks(),
            kExample - 10000);
  FileTimeValue t(0);
  EXPECT_FALSE(t.IsSet());
  // After the pinned time moves on by 60 seconds, SetToNow reads 09:06:00.
  pin.Advance(std::chrono::seconds(60));
  t.SetToNow();
  EXPECT_EQ(t.ToString(), "2026-03-07 09:06:00");
  EXPECT_EQ(CalendarTime(FileTimeValue()).GetYear(), 2026);
}

TEST(FileTimeValueTest, NowFollowsTheSystemClock) {
  const FileTimeValue before;
  const std::string out = Kel::Test::RunPython(
      "import datetime\n"
      "print(datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M:%S'))\n");
  const FileTimeValue after;
  ASSERT_FALSE(out.empty());
  // Drops Python's trailing newline.
  const std::string python = out.substr(0, out.size() - 1);
  // The two readings bracket Python's, to the second.
  const FileTimeValue lo = FileTimeValue::FromTicks(before.GetTicks() - kTicksPerSecond);
  const FileTimeValue hi = FileTimeValue::FromTicks(after.GetTicks() + kTicksPerSecond);
  // Texts of the form "YYYY-MM-DD HH:MM:SS" with four-digit years sort as times, so string
  // comparison works; the one-second margins absorb the cut to whole seconds.
  EXPECT_LE(lo.ToString(), python);
  EXPECT_LE(python, hi.ToString());
  EXPECT_TRUE(before <= after);
}

}  // namespace
