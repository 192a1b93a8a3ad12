// The background status record on one thread: start values, which changes
// notify, what Reset keeps, and the time-remaining text.
#include "update/BackgroundStatus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/ThreadLocale.h"

namespace {

// Each test starts from a reset record with a callback that counts notifications in notified_;
// TearDown resets again and puts the thread locale back to 0, so the language set by the
// time-remaining test does not reach later tests.
class BackgroundStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BackgroundStatus::ResetForTesting();
    BackgroundStatus::SetChangedCallback([this] { ++notified_; });
  }
  void TearDown() override {
    BackgroundStatus::ResetForTesting();
    Kel::Sys::SetThreadLocale(0);
  }
  int notified_ = 0;
};

// The four flags compared as one value, in the order ReadFlags fills them, so a single EXPECT_EQ
// shows the whole state after each step.
struct Flags {
  bool active;
  bool indeterminate;
  bool failed;
  bool showDetails;
  bool operator==(const Flags&) const = default;
};

Flags ReadFlags() {
  return {BackgroundStatus::IsActive(), BackgroundStatus::IsIndeterminate(),
          BackgroundStatus::HasFailed(), BackgroundStatus::GetShowDetails()};
}

TEST_F(BackgroundStatusTest, StartsIdleWithDetailsShown) {
  EXPECT_EQ(BackgroundStatus::GetProgress(), nullptr);
  EXPECT_EQ(BackgroundStatus::GetStatusText(), "");
  EXPECT_EQ(ReadFlags(), (Flags{false, false, false, true}));
}

// The steps run in order on one record, so each expected state carries over from the steps before:
// "start progress" is active while failed stays set from the first step. Only progress,
// indeterminate and Reset changes notify; failed, details and text changes do not.
TEST_F(BackgroundStatusTest, EachChangeSetsItsFlagsAndNotifiesOnlyWhenItShould) {
  struct Step {
    const char* name;
    void (*change)();
    Flags after;
    bool notifies;
  };
  const Step steps[] = {
      {"set failed", [] { BackgroundStatus::SetFailed(); }, {false, false, true, true}, false},
      {"hide details", [] { BackgroundStatus::SetShowDetails(false); },
       {false, false, true, false}, false},
      {"status text", [] { BackgroundStatus::SetStatusText("Verifying local data"); },
       {false, false, true, false}, false},
      {"start progress", [] { BackgroundStatus::StartProgress(5000); },
       {true, false, true, false}, true},
      {"reset", [] { BackgroundStatus::Reset(); }, {false, false, false, true}, true},
      {"indeterminate", [] { BackgroundStatus::BeginIndeterminate(); },
       {true, true, false, false}, true},
      // A progress object does not end the indeterminate state; only Reset does.
      {"set progress", [] { BackgroundStatus::SetProgress(nullptr); },
       {true, true, false, false}, true},
      {"show details", [] { BackgroundStatus::SetShowDetails(true); },
       {true, true, false, true}, false},
      {"reset again", [] { BackgroundStatus::Reset(); }, {false, false, false, true}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The count is taken per step, so a step that notified twice or not at all fails on its own
    // trace.
    const int before = notified_;
    s.change();
    EXPECT_EQ(ReadFlags(), s.after);
    EXPECT_EQ(notified_ - before, s.notifies ? 1 : 0);
  }
}

// Reset clears the failed flag but leaves the progress object (the same pointer) and the status
// text in place.
TEST_F(BackgroundStatusTest, ResetKeepsTheProgressObjectAndTheText) {
  BackgroundStatus::StartProgress(1234);
  const auto progress = BackgroundStatus::GetProgress();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->GetTotal(), 1234u);
  EXPECT_EQ(progress->GetDone(), 0u);
  BackgroundStatus::SetStatusText("Moving planet data. This may take a while.");
  BackgroundStatus::SetFailed();
  BackgroundStatus::Reset();
  EXPECT_EQ(BackgroundStatus::GetProgress(), progress);
  EXPECT_EQ(BackgroundStatus::GetStatusText(), "Moving planet data. This may take a while.");
  EXPECT_FALSE(BackgroundStatus::HasFailed());
}

TEST_F(BackgroundStatusTest, StatusTextGivenItsOwnStoredTextStaysIntact) {
  BackgroundStatus::SetStatusText("Updating");
  // The argument is the record's own stored text, so setting it must not read from storage it is
  // overwriting.
  BackgroundStatus::SetStatusText(BackgroundStatus::GetStatusText());
  EXPECT_EQ(BackgroundStatus::GetStatusText(), "Updating");
  BackgroundStatus::SetStatusText("");
  EXPECT_EQ(BackgroundStatus::GetStatusText(), "");
}

TEST_F(BackgroundStatusTest, ReplacedCallbackIsNoLongerCalled) {
  int second = 0;
  BackgroundStatus::SetChangedCallback([&second] { ++second; });
  BackgroundStatus::Reset();
  // Zero here shows the fixture's callback was replaced, not joined by the second one.
  EXPECT_EQ(notified_, 0);
  EXPECT_EQ(second, 1);
  // An empty function clears the callback, so the next Reset has nothing to call.
  BackgroundStatus::SetChangedCallback({});
  BackgroundStatus::Reset();  // no callback: nothing to call
  EXPECT_EQ(second, 1);
}

// The callback may read the record: it is not called under the record's lock
// in a way that could matter here, and must not deadlock on this thread.
TEST_F(BackgroundStatusTest, CallbackMayReadTheRecord) {
  bool activeSeen = false;
  // The callback runs inside BeginIndeterminate and must already see the active state, so the
  // state is set before the notification.
  BackgroundStatus::SetChangedCallback([&] { activeSeen = BackgroundStatus::IsActive(); });
  BackgroundStatus::BeginIndeterminate();
  EXPECT_TRUE(activeSeen);
}

TEST_F(BackgroundStatusTest, TimeRemainingTextInTheThreadsLanguage) {
  // With the clock fixed, one second passing and 20,000 bytes added gives 20,000 B/s; (200,000,000
  // − 20,000) / 20,000 = 9999 s, that is 2 h 46 min 39 s, shown as 02:46:39.
  Kel::Sys::ScopedTimeSourceForTesting time(130000000000000000ULL);
  auto progress = std::make_shared<Kel::DownloadProgress>();
  progress->SetTotal(200000000);
  time.Advance(std::chrono::seconds(1));
  progress->Add(20000);  // 20,000 B/s: 9999 s left
  BackgroundStatus::SetProgress(progress);

  struct Case {
    uint32_t lcid;
    const char* text;
  };
  const Case cases[] = {
      {0x409, "Time remaining 02:46:39"},
      {0x407, "Verbleibende Zeit 02:46:39"},
      {0x40C, "Temps restant 02:46:39"},
      {0x40A, "Tiempo restante 02:46:39"},
      {0x41D, "Time remaining 02:46:39"},  // no Swedish table: English
  };
  // The same progress read under each thread locale; a locale with no table of its own falls back
  // to the English text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Kel::Sys::SetThreadLocale(c.lcid);
    EXPECT_EQ(BackgroundStatus::GetTimeRemainingText(), c.text);
  }
  Kel::Sys::SetThreadLocale(0x409);
  // 199,999,900 / 20,000 = 9999.995 s still shows 02:46:39, so part seconds are dropped, not
  // rounded up.
  progress->SetDone(100);  // set downwards: the speed stays, 199,999,900 B left
  EXPECT_EQ(BackgroundStatus::GetTimeRemainingText(), "Time remaining 02:46:39");
  // (5,184,000,100 − 100) / 20,000 = 259,200 s, exactly three days, which gets a day count before
  // the clock part.
  progress->SetTotal(20000ULL * 86400 * 3 + 100);  // three days at this speed
  EXPECT_EQ(BackgroundStatus::GetTimeRemainingText(), "Time remaining 3d 00:00:00");
}

// With no progress object the remaining time is zero and still formatted as a full clock.
TEST_F(BackgroundStatusTest, TimeRemainingWithoutAProgressObjectIsZero) {
  Kel::Sys::SetThreadLocale(0x409);
  EXPECT_EQ(BackgroundStatus::GetTimeRemainingText(), "Time remaining 00:00:00");
}

}  // namespace
