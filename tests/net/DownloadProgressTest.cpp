// Counters, texts, speed and remaining time of a transfer's progress, on a
// pinned clock.
#include "net/DownloadProgress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::DownloadProgress;
using std::chrono::milliseconds;

constexpr uint64_t kPinnedFileTime = 130000000000000000ULL;
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Pins the clock for one test; Advance moves the tick that the progress reads.
class DownloadProgressTest : public ::testing::Test {
 protected:
  void Advance(uint32_t ms) { time_.Advance(milliseconds(ms)); }
  // Moves the tick forward until it reads `tick` (wrapping if need be).
  void AdvanceToTick(uint32_t tick) { Advance(tick - Kel::Sys::GetTickCount()); }
  static int64_t Seconds(const KelDuration& d) { return d.Get(KelTimePrecision::Second); }

  Kel::Sys::ScopedTimeSourceForTesting time_{kPinnedFileTime};
};

TEST_F(DownloadProgressTest, NewObjectIsAllZero) {
  DownloadProgress p;
  EXPECT_EQ(p.GetDone(), 0u);
  EXPECT_EQ(p.GetTotal(), 0u);
  EXPECT_EQ(p.GetSpeed(), 0u);
  EXPECT_EQ(p.GetPercent(), 0.0f);
  EXPECT_EQ(p.GetProgressText(), "0 B / 0 B");
  EXPECT_EQ(p.GetSpeedText(), "0 B/s");
  EXPECT_EQ(p.GetRemainingTime(), KelDuration());
}

TEST_F(DownloadProgressTest, AddNeverCarriesDoneBeyondTheTotal) {
  DownloadProgress p;
  p.Add(10);  // no total yet: nothing counts
  EXPECT_EQ(p.GetDone(), 0u);
  p.AddTotal(100);
  p.Add(60);
  p.Add(60);
  EXPECT_EQ(p.GetDone(), 100u);
  p.AddTotal(50);
  p.Add(kU64Max);  // must not wrap round to a small count
  EXPECT_EQ(p.GetDone(), 150u);
  EXPECT_EQ(p.GetPercent(), 100.0f);

  // A total lowered below done: the next add brings done down to it.
  p.SetTotal(40);
  p.Add(1);
  EXPECT_EQ(p.GetDone(), 40u);
}

TEST_F(DownloadProgressTest, SetDoneAddsUpwardsAndSetsDownwards) {
  DownloadProgress p;
  p.SetTotal(1000);
  p.SetDone(700);
  EXPECT_EQ(p.GetDone(), 700u);
  p.SetDone(5000);  // upwards goes through the add, which clamps
  EXPECT_EQ(p.GetDone(), 1000u);
  p.SetDone(200);
  EXPECT_EQ(p.GetDone(), 200u);
  p.SetDone(0);
  EXPECT_EQ(p.GetDone(), 0u);
}

TEST_F(DownloadProgressTest, PercentOfThePrimaryPair) {
  struct Case {
    const char* name;
    uint64_t total;
    uint64_t done;
    uint64_t loweredTotal;  // 0: left alone
    float percent;
  };
  const Case cases[] = {
      {"no total", 0, 0, 0, 0.0f},
      {"a third", 3, 1, 0, static_cast<float>(100.0 / 3.0)},
      {"all", 77, 77, 0, 100.0f},
      {"five of 2^40", 1ULL << 40, 5, 0, static_cast<float>(5 * 100.0 / 1099511627776.0)},
      {"total lowered below done", 1000, 900, 450, 100.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadProgress p;
    p.SetTotal(c.total);
    p.Add(c.done);
    if (c.loweredTotal != 0) p.SetTotal(c.loweredTotal);
    p.SetSecondaryTotal(10);  // never used by the percentage
    p.AddSecondaryDone(9);
    EXPECT_EQ(p.GetPercent(), c.percent);
  }
}

TEST_F(DownloadProgressTest, ProgressTextPrefersTheSecondaryPairOnceItHasATotal) {
  DownloadProgress p;
  p.SetTotal(5u << 20);
  p.Add(3u << 20);
  EXPECT_EQ(p.GetProgressText(), "3.00 MB / 5.00 MB");
  p.AddSecondaryDone(40);  // without a secondary total the primary pair still shows
  EXPECT_EQ(p.GetProgressText(), "3.00 MB / 5.00 MB");
  p.SetSecondaryTotal(100);
  EXPECT_EQ(p.GetProgressText(), "40 B / 100 B");
  p.AddSecondaryDone(200);  // the secondary pair is never clamped
  EXPECT_EQ(p.GetProgressText(), "240 B / 100 B");
  p.SetSecondaryTotal(0);
  EXPECT_EQ(p.GetProgressText(), "3.00 MB / 5.00 MB");
}

TEST_F(DownloadProgressTest, SampleNeedsMoreThan300Milliseconds) {
  DownloadProgress p;
  p.SetTotal(1u << 30);
  Advance(100);
  p.Add(1000);
  EXPECT_EQ(p.GetSpeed(), 0u);
  Advance(200);  // 300 since construction: still no sample
  p.Add(1000);
  EXPECT_EQ(p.GetSpeed(), 0u);
  Advance(1);  // 301: the three adds make one sample
  p.Add(1010);
  EXPECT_EQ(p.GetSpeed(), 10000u);  // 3010 bytes / 0.301 s
  Advance(100);
  p.Add(500000);  // too soon after the sample: the speed stays
  EXPECT_EQ(p.GetSpeed(), 10000u);
  EXPECT_EQ(p.GetSpeedText(), "9.8 kB/s");
}

TEST_F(DownloadProgressTest, OneSampleOfAMillionBytesInHalfASecond) {
  DownloadProgress p;
  p.SetTotal(10000000);
  Advance(500);
  p.Add(1000000);
  EXPECT_EQ(p.GetSpeed(), 2000000u);
  EXPECT_EQ(p.GetSpeedText(), "1.91 MB/s");
  // 9,000,000 bytes left at 2,000,000 B/s: 4 s (integer division).
  EXPECT_EQ(Seconds(p.GetRemainingTime()), 4);
  // A stall keeps the last speed: nothing samples without an add.
  Advance(60000);
  EXPECT_EQ(p.GetSpeed(), 2000000u);
}

TEST_F(DownloadProgressTest, ElapsedTimeIsRightAcrossAWrapOfTheTick) {
  AdvanceToTick(0xFFFFFF00u);
  DownloadProgress p;
  p.SetTotal(1u << 20);
  AdvanceToTick(0x00000100u);  // 512 ms later
  EXPECT_EQ(Kel::Sys::GetTickCount(), 0x100u);
  p.Add(51200);
  EXPECT_EQ(p.GetSpeed(), 100000u);
}

TEST_F(DownloadProgressTest, RemainingTimeUsesTheSecondaryPairWhenSet) {
  struct Case {
    const char* name;
    uint64_t secondaryTotal;
    uint64_t secondaryDone;  // in the second after the secondary total was set
    int64_t seconds;
  };
  // Primary: 10,000 of 1,000,000 done at 1000 B/s.
  const Case cases[] = {
      {"primary pair", 0, 0, 990},
      {"secondary pair", 20000, 4000, 4},
      {"secondary done", 20000, 20000, 0},
      {"secondary done passed its total", 20000, 25000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadProgress p;
    p.SetTotal(1000000);
    EXPECT_EQ(p.GetRemainingTime(), KelDuration());  // no speed yet
    Advance(10000);
    p.Add(10000);
    ASSERT_EQ(p.GetSpeed(), 1000u);
    if (c.secondaryTotal != 0) {
      p.SetSecondaryTotal(c.secondaryTotal);
      EXPECT_EQ(p.GetRemainingTime(), KelDuration());  // measured anew
      Advance(1000);
      p.AddSecondaryDone(c.secondaryDone);
      EXPECT_EQ(p.GetSpeed(), c.secondaryDone);
    }
    EXPECT_EQ(Seconds(p.GetRemainingTime()), c.seconds);
  }
}

// A client update adds to done for work that transfers nothing: its file
// comparison before the download and a share per finished file during it.
// While the secondary pair is used only its bytes are the speed.
TEST_F(DownloadProgressTest, SpeedOfTheSecondaryPairCountsOnlyItsBytes) {
  DownloadProgress p;
  p.SetTotal(100000000);
  Advance(400);
  p.Add(8000000);  // the comparison: 20 MB/s, which is no transfer
  ASSERT_EQ(p.GetSpeed(), 20000000u);
  p.SetSecondaryTotal(1000000);
  EXPECT_EQ(p.GetSpeed(), 0u);
  EXPECT_EQ(p.GetSpeedText(), "0 B/s");
  for (int i = 0; i < 8; ++i) {
    Advance(50);
    p.Add(5000);  // 100 kB/s received ...
    p.AddSecondaryDone(5000);
    p.Add(2000000);  // ... and a large share for a finished file
  }
  EXPECT_EQ(p.GetSpeed(), 100000u);
  // (1,000,000 - 40,000) bytes left at 100,000 B/s.
  EXPECT_EQ(Seconds(p.GetRemainingTime()), 9);
  // Done alone no longer samples: a stall of the received bytes keeps the speed.
  Advance(1000);
  p.Add(3000000);
  EXPECT_EQ(p.GetSpeed(), 100000u);
  // Back on the primary pair the measurement starts over from its done.
  p.SetSecondaryTotal(0);
  EXPECT_EQ(p.GetSpeed(), 0u);
  Advance(500);
  p.Add(1000);
  EXPECT_EQ(p.GetSpeed(), 2000u);
}

TEST_F(DownloadProgressTest, RemainingTimeNeverUnderflowsWhenTheTotalIsLowered) {
  DownloadProgress p;
  p.SetTotal(100000);
  Advance(1000);
  p.Add(50000);
  ASSERT_EQ(p.GetSpeed(), 50000u);
  p.SetTotal(10000);  // below done, with no add since
  EXPECT_EQ(p.GetRemainingTime(), KelDuration());
  EXPECT_EQ(p.GetPercent(), 100.0f);
}

TEST_F(DownloadProgressTest, RemainingTimeOfAnImmenseTotalStaysPositive) {
  DownloadProgress p;
  p.SetTotal(kU64Max);
  Advance(1000);
  p.Add(1);
  ASSERT_EQ(p.GetSpeed(), 1u);
  EXPECT_GT(p.GetRemainingTime(), KelDuration());
}

// Lowering done must not leave the next sample counting from above it: that
// difference would wrap to about 1.8e19 bytes and convert out of range.
TEST_F(DownloadProgressTest, LoweringDoneGivesNoWrappedSample) {
  DownloadProgress p;
  p.SetTotal(1000000);
  Advance(1000);
  p.Add(500000);
  ASSERT_EQ(p.GetSpeed(), 500000u);
  p.SetDone(100000);
  Advance(1000);
  p.Add(1000);  // 1000 bytes in this second
  EXPECT_EQ(p.GetSpeed(), (500000u + 1000u) / 2);
}

TEST_F(DownloadProgressTest, SpeedBeyond32BitsIsHeldAtTheLargestValue) {
  DownloadProgress p;
  p.SetTotal(kU64Max);
  Advance(301);
  p.Add(1ULL << 40);
  EXPECT_EQ(p.GetSpeed(), std::numeric_limits<uint32_t>::max());
}

// The speed after each step of several scripts, against a model of the
// sampler written in Python. A script line is "<ms> <op> <value>": advance the
// clock, then add / setdone / settotal / addtotal.
const char* const kSamplerModel = R"PY(
import sys
RING = 20
total = done = last_done = 0
ring = [0.0] * RING
idx = 0
last_tick = 0
speed = 0
now = 0
out = []
def add(n):
    global done, last_done, idx, last_tick, speed
    if done >= total or n >= total - done:
        if total < done:
            done = total
            last_done = min(last_done, done)
        done = total
    else:
        done += n
    elapsed = now - last_tick
    if elapsed <= 300:
        return
    ring_sample = float(done - last_done) / (elapsed / 1000.0)
    idx = (idx + 1) % RING
    ring[idx] = ring_sample
    used = [s for s in ring if s != 0.0]
    avg = (sum(used) / len(used)) if used else 0.0
    speed = min(int(avg), 0xFFFFFFFF)
    last_tick = now
    last_done = done
for line in sys.stdin.read().split('\n'):
    if not line.strip():
        continue
    ms, op, v = line.split()
    now += int(ms)
    v = int(v)
    if op == 'add':
        add(v)
    elif op == 'addtotal':
        total += v
    elif op == 'settotal':
        total = v
    elif op == 'setdone':
        if v > done:
            add(v - done)
        else:
            done = v
            last_done = min(last_done, done)
    out.append('%d %d' % (done, speed))
print(' '.join(out))
)PY";

// Python sums in order, like the C++ loop, so the doubles agree bit for bit.
std::string RunScript(const std::string& script) {
  Kel::Sys::ScopedTimeSourceForTesting pin(kPinnedFileTime);
  DownloadProgress p;
  std::istringstream lines(script);
  std::string out;
  uint32_t ms;
  std::string op;
  uint64_t value;
  while (lines >> ms >> op >> value) {
    pin.Advance(milliseconds(ms));
    if (op == "add") p.Add(value);
    else if (op == "addtotal") p.AddTotal(value);
    else if (op == "settotal") p.SetTotal(value);
    else if (op == "setdone") p.SetDone(value);
    else ADD_FAILURE() << op;
    if (!out.empty()) out += ' ';
    out += std::to_string(p.GetDone()) + ' ' + std::to_string(p.GetSpeed());
  }
  return out;
}

TEST(DownloadProgressModelTest, SpeedFollowsThePythonModelOfTheSampler) {
  std::vector<std::string> scripts = {
      // Steady 4 KiB pieces every 50 ms: a sample every 350 ms.
      [] {
        std::string s = "0 addtotal 100000000\n";
        for (int i = 0; i < 200; ++i) s += "50 add 4096\n";
        return s;
      }(),
      // Uneven pieces and pauses, with stalls that store zero samples.
      "0 settotal 50000000\n301 add 7\n1000 add 123457\n299 add 1\n2 add 1\n5000 add 0\n"
      "400 add 999999\n333 add 31\n777 add 65536\n301 add 0\n1234 add 3333333\n",
      // More than twenty samples, so old slots are overwritten.
      [] {
        std::string s = "0 settotal 1000000000\n";
        for (int i = 0; i < 45; ++i) {
          s += std::to_string(301 + (i * 37) % 500) + " add " + std::to_string(1 + i * i * 977) +
               "\n";
        }
        return s;
      }(),
      // Done set up and down, totals lowered and raised.
      "0 settotal 1000000\n500 setdone 400000\n500 setdone 100\n400 setdone 900000\n"
      "400 settotal 500000\n400 add 10\n400 addtotal 300000\n400 add 250000\n"
      "10 setdone 0\n301 setdone 1\n",
  };
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script.substr(0, 60));
    const std::string expected = Kel::Test::RunPython(kSamplerModel, {}, script);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(RunScript(script) + "\n", expected);
  }
}

}  // namespace
