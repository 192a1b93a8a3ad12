// Durations: units, text forms against a reference model, and the grammar.
#include "core/KelDuration.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// A tick is a tenth of a microsecond, so a millisecond is 10000 ticks and a second is 10000000.
constexpr int64_t kMs = 10000;
constexpr int64_t kSecond = 10000000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// Ticks builds a duration straight from a tick count.
KelDuration Ticks(int64_t ticks) { return KelDuration(ticks, KelTimePrecision::Tick); }

using Kel::Test::Split;

TEST(KelDurationTest, UnitsAndConstructors) {
  // These are the ticks per unit for indexes 0 to 10. Month, year and decade are fixed day counts:
  // 30, 365 and 3652 days. For example, a decade is 3652 * 864000000000 = 3155328000000000 ticks.
  const int64_t expected[] = {1,           10,           10000,           10000000,
                              600000000,   36000000000,  864000000000,    6048000000000,
                              25920000000000, 315360000000000, 3155328000000000};
  for (int u = 0; u <= 10; ++u) {
    EXPECT_EQ(KelDuration::TicksPerUnit(static_cast<KelTimePrecision>(u)), expected[u]) << u;
  }
  EXPECT_EQ(KelDuration().Get(KelTimePrecision::Tick), 0);
  // i32 counts are sign-extended, u32 counts zero-extended.
  EXPECT_EQ(KelDuration(int32_t{-1}, KelTimePrecision::Day).Get(KelTimePrecision::Tick), -kDay);
  // 0xFFFFFFFF is 4294967295 seconds, times 10000000 ticks, which is 42949672950000000. A
  // sign-extended count would give -10000000 instead.
  EXPECT_EQ(KelDuration(uint32_t{0xFFFFFFFF}, KelTimePrecision::Second).Get(KelTimePrecision::Tick),
            42949672950000000LL);
  // i64 products wrap at 64 bits (value from Python: (2**63-1) * decade mod 2**64).
  EXPECT_EQ(KelDuration(int64_t{INT64_MAX}, KelTimePrecision::Decade).Get(KelTimePrecision::Tick),
            -3155328000000000LL);
  EXPECT_EQ(KelDuration(int64_t{3}, KelTimePrecision::Week), KelDuration(21, KelTimePrecision::Day));
  EXPECT_TRUE(KelDuration(2, KelTimePrecision::Second) > KelDuration(1999, KelTimePrecision::Millisecond));
  EXPECT_FALSE(KelDuration(-1, KelTimePrecision::Second) > Ticks(0));
}

// Conversion divides by the target unit's ticks with C++ truncation. So -1999 ms gives -1 second,
// not -2, and a decade gives 3652 days.
TEST(KelDurationTest, GetTruncatesTowardZero) {
  EXPECT_EQ(KelDuration(1999, KelTimePrecision::Millisecond).Get(KelTimePrecision::Second), 1);
  EXPECT_EQ(KelDuration(-1999, KelTimePrecision::Millisecond).Get(KelTimePrecision::Second), -1);
  EXPECT_EQ(KelDuration(90, KelTimePrecision::Minute).Get(KelTimePrecision::Hour), 1);
  EXPECT_EQ(KelDuration(1, KelTimePrecision::Decade).Get(KelTimePrecision::Day), 3652);
  EXPECT_EQ(KelDuration(1, KelTimePrecision::Year).Get(KelTimePrecision::Month), 12);
  EXPECT_EQ(Ticks(INT64_MIN).Get(KelTimePrecision::Microsecond), INT64_MIN / 10);
}

// RunScenario runs the conversion for one index in a child process. Indexes 11, 12 and -1 must
// kill it by a signal after it prints only "CrashInfo=\r\n". Index 10 must exit normally and print
// the decade's tick count.
TEST(KelDurationTest, UnitOutsideTheTableIsAFatalStop) {
  for (const char* unit : {"11", "12", "-1"}) {
    const Kel::Test::ChildResult r = Kel::Test::RunScenario({"duration_unit", unit});
    EXPECT_TRUE(r.signaled) << unit << " " << r.out << r.err;
    EXPECT_EQ(r.out, "CrashInfo=\r\n") << unit;
  }
  const Kel::Test::ChildResult ok = Kel::Test::RunScenario({"duration_unit", "10"});
  EXPECT_TRUE(ok.exited && ok.exitCode == 0) << ok.err;
  EXPECT_EQ(ok.out, "3155328000000000\n");
}

// The texts list the expected ToString output for formats 1 to 7, in that order.
struct FormatCase {
  const char* name;
  int64_t ticks;
  const char* texts[7];  // formats 1 to 7
};

// The zero and sub-millisecond rows show that 9999 ticks truncate to nothing. Formats 2 and 6 then
// print "", while the word forms fall back to zero seconds. With a day present, formats 2 and 7
// allow only one more part, so "1d 1 hour" and "1d 1h".
const FormatCase kFormatCases[] = {
    {"1 day 1 h 1 min 1.5 s", kDay + kHour + kMinute + kSecond + 500 * kMs,
     {"1d 01:01:01.500", "1d 1 hour", "1d 01:01:01", "1 day 1 hour 1 minute 1 second",
      "1d 1h 1m 1s", "1d 1h 1m 1s 500ms", "1d 1h"}},
    {"zero", 0, {"00:00:00.000", "", "00:00:00", "0 seconds", "0s", "", "0s"}},
    {"exactly one day", kDay, {"1d 00:00:00.000", "1d", "1d 00:00:00", "1 day", "1d", "1d", "1d"}},
    {"plural words", 3 * kDay + 2 * kHour + 5 * kMinute + 7 * kSecond,
     {"3d 02:05:07.000", "3d 2 hours", "3d 02:05:07", "3 days 2 hours 5 minutes 7 seconds",
      "3d 2h 5m 7s", "3d 2h 5m 7s", "3d 2h"}},
    {"hours and seconds", kHour + 5 * kSecond,
     {"01:00:05.000", "1 hour", "01:00:05", "1 hour 5 seconds", "1h 5s", "1h 5s", "1h 5s"}},
    {"day and minutes", kDay + 5 * kMinute + 3 * kSecond,
     {"1d 00:05:03.000", "1d", "1d 00:05:03", "1 day 5 minutes 3 seconds", "1d 5m 3s", "1d 5m 3s",
      "1d 5m"}},
    {"milliseconds only", 250 * kMs,
     {"00:00:00.250", "", "00:00:00", "0 seconds", "0s", "250ms", "0s"}},
    {"sub-millisecond", 9999, {"00:00:00.000", "", "00:00:00", "0 seconds", "0s", "", "0s"}},
    {"one minute one second", kMinute + kSecond,
     {"00:01:01.000", "", "00:01:01", "1 minute 1 second", "1m 1s", "1m 1s", "1m 1s"}},
};

TEST(KelDurationTest, FormatsOfTheTable) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.name);
    for (int f = 1; f <= 7; ++f) {
      EXPECT_EQ(Ticks(c.ticks).ToString(static_cast<DurationFormat>(f)), c.texts[f - 1]) << f;
    }
    // Any other format writes only the day part.
    const std::string dayPart = c.ticks >= kDay ? std::to_string(c.ticks / kDay) + "d" : "";
    EXPECT_EQ(Ticks(c.ticks).ToString(static_cast<DurationFormat>(0)), dayPart);
    EXPECT_EQ(Ticks(c.ticks).ToString(static_cast<DurationFormat>(8)), dayPart);
    std::ostringstream out;
    // Stream output uses format 1.
    out << Ticks(c.ticks);
    EXPECT_EQ(out.str(), c.texts[0]);
  }
}

// A reference model of the nine format values, written in Python with C++
// division semantics, over spans drawn from a fixed seed at every magnitude.
const char kFormatModel[] = R"(
import random
def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q
def tmod(a, b): return a - b * tdiv(a, b)
def fmt(t, f):
    parts = []
    days = tdiv(t, 864_000_000_000)
    if days > 0:
        parts.append(f"{days}{' day' if days == 1 else ' days'}" if f == 4 else f"{days}d")
    if f in (1, 3):
        hh = tmod(tdiv(t, 36_000_000_000), 24); mm = tmod(tdiv(t, 600_000_000), 60)
        ss = tmod(tdiv(t, 10_000_000), 60)
        s = f"{hh:02d}:{mm:02d}:{ss:02d}"
        if f == 1: s += f".{tmod(tdiv(t, 10_000), 1000):03d}"
        parts.append(s)
    elif f in (2, 4, 5, 6, 7):
        budget = 1 if parts else 2
        h = tmod(tdiv(t, 36_000_000_000), 24)
        if h > 0:
            parts.append(f"{h}{' hour' if h == 1 else ' hours'}" if f in (2, 4) else f"{h}h"); budget -= 1
        if f != 2:
            m = tmod(tdiv(t, 600_000_000), 60)
            if m > 0 and (f != 7 or budget > 0):
                parts.append(f"{m}{' minute' if m == 1 else ' minutes'}" if f == 4 else f"{m}m"); budget -= 1
            s = tmod(tdiv(t, 10_000_000), 60)
            if (not parts and f != 6) or (s > 0 and (f != 7 or budget > 0)):
                parts.append(f"{s}{' second' if s == 1 else ' seconds'}" if f == 4 else f"{s}s"); budget -= 1
            if f == 6:
                ms = tmod(tdiv(t, 10_000), 1000)
                if ms > 0: parts.append(f"{ms}ms")
    return " ".join(parts)
rnd = random.Random(1141)
units = [1, 10_000, 10_000_000, 600_000_000, 36_000_000_000, 864_000_000_000]
spans = [0, 2**63 - 1]
for _ in range(1500):
    t = rnd.randrange(0, 2**rnd.randint(1, 63))
    if rnd.random() < 0.5: t -= t % rnd.choice(units)
    spans.append(t)
for t in spans:
    print(t, *(fmt(t, f) for f in range(0, 9)), sep='|')
)";

// Each line of the model's output holds the tick count and then the texts for formats 0 to 8.
// There are 2 fixed spans plus 1500 random ones, hence more than 1500 lines.
TEST(KelDurationTest, FormatsMatchTheReferenceModel) {
  const std::vector<std::string> lines = Split(Kel::Test::RunPython(kFormatModel), '\n');
  ASSERT_GT(lines.size(), 1500u);
  for (const std::string& line : lines) {
    // The "|end" sentinel keeps empty texts at the end of the line as fields, so every line splits
    // into exactly 11 parts.
    const std::vector<std::string> f = Split(line + "|end", '|');
    ASSERT_EQ(f.size(), 11u) << line;
    const KelDuration d = Ticks(std::stoll(f[0]));
    for (int format = 0; format <= 8; ++format) {
      EXPECT_EQ(d.ToString(static_cast<DurationFormat>(format)), f[format + 1])
          << line << " format " << format;
    }
  }
}

// rest is whatever the stream still holds after the extraction.
struct ParseCase {
  const char* text;
  bool ok;
  int64_t ticks;     // when ok
  const char* rest;  // what the stream still holds afterwards
};

// A plain integer means milliseconds and must fit in 32 bits signed. Unit words match in upper
// case or as one lower-case letter, so "5 minutes" takes "m" and leaves "inutes". The fraction of
// a clock reads as a count of milliseconds: ".5" is 5 ms. Overflow example: 10675199 days is
// 9223371936000000000 ticks, and 02:48:05.478 adds 100854780000, giving 9223372036854780000, which
// is past INT64_MAX.
const ParseCase kParseCases[] = {
    // Plain integers are milliseconds.
    {"30", true, 30 * kMs, ""},
    {"+7", true, 7 * kMs, ""},
    {"-5", true, -5 * kMs, ""},
    {"2147483647", true, 2147483647LL * kMs, ""},
    {"-2147483648", true, -2147483648LL * kMs, ""},
    {"2147483648", false, 0, "2147483648"},
    {"3000000000", false, 0, "3000000000"},
    // Number and unit.
    {"2s", true, 2 * kSecond, ""},
    {"2 s", true, 2 * kSecond, ""},
    {"2\t s", true, 2 * kSecond, ""},
    {"1.5h", true, 90 * kMinute, ""},
    {".5m", true, 30 * kSecond, ""},
    {"5.s", true, 5 * kSecond, ""},
    {"1.5e1s", true, 15 * kSecond, ""},
    {"2e-3 s", true, 2 * kMs, ""},
    {"-2s", true, -2 * kSecond, ""},
    {"5ms", true, 5 * kMs, ""},
    {"5 us", true, 50, ""},
    {"5 MINUTES", true, 5 * kMinute, ""},
    {"5 MINUTE", true, 5 * kMinute, ""},
    {"5 minutes", true, 5 * kMinute, "inutes"},
    {"5 months", true, 5 * kMinute, "onths"},
    {"5 SECONDS", true, 5 * kSecond, ""},
    {"2 HOURS", true, 2 * kHour, ""},
    {"1 d", true, kDay, ""},
    {"3 DAYS", true, 3 * kDay, ""},
    {"2 WEEKS", true, 14 * kDay, ""},
    {"1w", true, 7 * kDay, ""},
    {"1 MONTH", true, 30 * kDay, ""},
    {"2 YEARS", true, 730 * kDay, ""},
    {"1 DECADE", true, 3652 * kDay, ""},
    {"3000000000 s", true, 3000000000LL * kSecond, ""},
    {"0.0000001 s", true, 1, ""},
    // No unit word: the integer form takes the number and leaves the rest.
    {"5 years", true, 5 * kMs, " years"},
    {"5x", true, 5 * kMs, "x"},
    {"5 S", true, 5 * kMs, " S"},
    {"5 u", true, 5 * kMs, " u"},
    {"1:00:00", true, 1 * kMs, ":00:00"},
    {"1.5", true, 1 * kMs, ".5"},
    // Clock form, with an optional number-and-unit prefix.
    {"10:00:00", true, 10 * kHour, ""},
    {"00:01:30.250", true, 90 * kSecond + 250 * kMs, ""},
    {"00:00:00.5", true, 5 * kMs, ""},
    {"00:00:00.500", true, 500 * kMs, ""},
    {"00:00:01.", true, kSecond, "."},
    {"99:99:99", true, 99 * kHour + 99 * kMinute + 99 * kSecond, ""},
    {"1d 02:00:00", true, 26 * kHour, ""},
    {"1d02:00:00", true, 26 * kHour, ""},
    {"2 DAYS  01:00:00.001", true, 49 * kHour + kMs, ""},
    {"1d 01:01:01.500 tail", true, kDay + kHour + kMinute + kSecond + 500 * kMs, " tail"},
    {"100:00:00", true, 100 * kMs, ":00:00"},
    {"1d 2:00:00", true, kDay, " 2:00:00"},
    // Failures.
    {"", false, 0, ""},
    {" 30", false, 0, " 30"},
    {"abc", false, 0, "abc"},
    {"ms", false, 0, "ms"},
    {"-", false, 0, "-"},
    {".", false, 0, "."},
    {"e5s", false, 0, "e5s"},
    // Values beyond 64 bits are refused, not converted.
    {"1e30 DECADES", false, 0, "1e30 DECADES"},
    {"1e400 s", false, 0, "1e400 s"},
    {"-1e30 DECADES", false, 0, "-1e30 DECADES"},
    {"1e30 DECADES 00:00:00", false, 0, "1e30 DECADES 00:00:00"},
    {"00:00:00.99999999999999999999", false, 0, "00:00:00.99999999999999999999"},
    {"10675199 DAYS 02:48:05.478", false, 0, "10675199 DAYS 02:48:05.478"},
};

// Starting from 12345 ticks shows that a failed read resets the value to zero. A failure consumes
// nothing, and eof is set exactly when nothing is left.
TEST(KelDurationTest, ParsesTheGrammar) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    std::istringstream in(c.text);
    KelDuration d = Ticks(12345);
    in >> d;
    EXPECT_EQ(!in.fail(), c.ok);
    EXPECT_EQ(d.Get(KelTimePrecision::Tick), c.ok ? c.ticks : 0);
    EXPECT_FALSE(in.bad());
    // The end of the stream is reported when the match reached it.
    EXPECT_EQ(in.eof(), std::string(c.rest).empty());
    // The flags are cleared so the leftover characters can be read after a failure or after eof.
    in.clear();
    const std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(rest, c.rest);
  }
}

// Each read stops at the first character that fits no form, so the separators remain for the char
// extractions. A failed read zeroes its target, and so does any later read on the failed stream.
TEST(KelDurationTest, ParsesFromAStreamInSequence) {
  std::istringstream in("2s,1.5h,00:00:01.250;x");
  KelDuration a, b, c, d;
  char comma1 = 0, comma2 = 0, semicolon = 0;
  in >> a >> comma1 >> b >> comma2 >> c >> semicolon;
  EXPECT_TRUE(in.good());
  EXPECT_EQ(a, KelDuration(2, KelTimePrecision::Second));
  EXPECT_EQ(b, KelDuration(90, KelTimePrecision::Minute));
  EXPECT_EQ(c, KelDuration(1250, KelTimePrecision::Millisecond));
  EXPECT_EQ(std::string() + comma1 + comma2 + semicolon, ",,;");
  in >> d;  // "x" matches no form
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(d, KelDuration());
  // A stream already failed reads nothing.
  KelDuration e = Ticks(5);
  in >> e;
  EXPECT_EQ(e, KelDuration());
}

// Option values are written in the first format and read back: exact to the
// millisecond for every non-negative span, the largest included.
TEST(KelDurationTest, ClockTextsReadBackToTheMillisecond) {
  // The random spans use a fixed seed and bit lengths from 1 to 63. INT64_MAX is included as the
  // largest span, which must still read back without overflow.
  std::mt19937_64 rng(1141);
  std::vector<int64_t> spans = {0, 1, 9999, kMs, kDay - 1, kDay, INT64_MAX, INT64_MAX - 9999};
  for (int i = 0; i < 3000; ++i) {
    const int bits = static_cast<int>(rng() % 63) + 1;
    spans.push_back(static_cast<int64_t>(rng() >> (64 - bits)));
  }
  for (int64_t t : spans) {
    const std::string text = Ticks(t).ToString(DurationFormat::ClockMilliseconds);
    std::istringstream in(text);
    KelDuration back;
    in >> back;
    EXPECT_FALSE(in.fail()) << text;
    EXPECT_TRUE(in.eof()) << text;
    // Format 1 keeps whole milliseconds only, so 9999 ticks read back as 0 and INT64_MAX loses its
    // last 5807 ticks.
    EXPECT_EQ(back.Get(KelTimePrecision::Tick), t - t % kMs) << text;
  }
}

}  // namespace
