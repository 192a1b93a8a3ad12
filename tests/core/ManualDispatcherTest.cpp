// ManualDispatcher on one thread: the pending limit, posting order, delayed
// jobs against a pinned clock, exceptions with and without catching, and the
// runnable and info forms of Post.
#include "core/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/KelDuration.h"
#include "core/KelThread.h"
#include "platform/Clock.h"
#include "tests/core/tsan/CountedInfo.h"

namespace {

using Kel::ManualDispatcher;
using namespace std::chrono_literals;

// Negative counts pass straight through, which the overdue case below relies on with Ms(-1).
KelDuration Ms(int32_t ms) { return KelDuration(ms, KelTimePrecision::Millisecond); }

// Starting value for ScopedTimeSourceForTesting; each test moves the pinned clock forward from
// here with Advance.
constexpr uint64_t kSomeFileTime = 133000000000000000ULL;

// Counts its runs and its own destruction in ints the caller owns, so a test can tell whether the
// dispatcher ran the job and let it go; those ints must outlive the job.
class CountedJob : public KelRunnable {
 public:
  CountedJob(int& ran, int& destroyed) : ran_(ran), destroyed_(destroyed) {}
  ~CountedJob() override { ++destroyed_; }
  void Run() override { ++ran_; }

 private:
  int& ran_;
  int& destroyed_;
};

// With a limit of 512, posts 513 through 600 are refused at admission, and the 512 that were
// admitted keep FIFO order through a single Dispatch.
TEST(ManualDispatcherTest, PostsBeyondTheLimitAreLostAndTheRestRunInOrder) {
  ManualDispatcher d("", 512, true);
  std::vector<int> ran;
  for (int i = 0; i < 600; ++i) d.Post([&ran, i] { ran.push_back(i); });
  // GetPendingCount counts admitted immediate jobs, so it stops at the limit: 600 posts give 512.
  EXPECT_EQ(d.GetPendingCount(), 512u);
  EXPECT_TRUE(d.Dispatch());
  EXPECT_EQ(d.GetPendingCount(), 0u);
  ASSERT_EQ(ran.size(), 512u);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(ran[i], i);

  // Room again once drained, and nothing of the lost 88 turns up later.
  ran.clear();
  d.Post([&ran] { ran.push_back(-1); });
  EXPECT_EQ(d.GetPendingCount(), 1u);
  EXPECT_TRUE(d.Dispatch());
  EXPECT_EQ(ran, std::vector<int>{-1});
  // Dispatch returns false when it finds nothing to run.
  EXPECT_FALSE(d.Dispatch());
}

// A limit of 0 admits without bound, and the pending count then stays at 0 because it is only kept
// while a limit applies.
TEST(ManualDispatcherTest, WithoutLimitNothingIsDroppedAndNothingIsCounted) {
  ManualDispatcher d("ui", 0, true);
  EXPECT_EQ(d.GetName(), "ui");
  int ran = 0;
  for (int i = 0; i < 2000; ++i) d.Post([&ran] { ++ran; });
  EXPECT_EQ(d.GetPendingCount(), 0u);
  d.Dispatch();
  EXPECT_EQ(ran, 2000);
}

// A job posted with 500 ms runs only if its due time is strictly before the moment Dispatch
// starts: after exactly 500 ms it waits, and after 500 ms plus 100 ns it runs.
TEST(ManualDispatcherTest, DelayedJobsRunOnlyWhenDueStrictlyBeforeThePumpStarted) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds advance;  // clock moved before the pump
    bool runs;
  };
  const Case cases[] = {
      {"not yet due", 499ms, false},
      {"due exactly when the pump starts", 500ms, false},
      {"due one tick earlier", 500ms + 100ns, true},
      {"long overdue", 10s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The time source is scoped to one iteration, so every case starts from the same pinned clock.
    Kel::Sys::ScopedTimeSourceForTesting time(kSomeFileTime);
    ManualDispatcher d("", 512, true);
    int ran = 0;
    d.PostDelayed([&ran] { ++ran; }, Ms(500));
    EXPECT_EQ(d.GetPendingCount(), 0u);  // delayed jobs take no admission
    time.Advance(c.advance);
    EXPECT_EQ(d.Dispatch(), c.runs);
    EXPECT_EQ(ran, c.runs ? 1 : 0);
    // A job that did not run stays queued and runs on a later pump once the clock has passed its
    // due time.
    if (!c.runs) {
      time.Advance(1s);
      EXPECT_TRUE(d.Dispatch());
      EXPECT_EQ(ran, 1);
    }
  }
}

// After the 1 s advance both delayed jobs are overdue, and they run earliest due first ("early" at
// 10 ms, then "late" at 30 ms) even though "late" was posted first.
TEST(ManualDispatcherTest, DelayedJobsRunEarliestFirstAndTheirOwnDueFollowUpsWait) {
  Kel::Sys::ScopedTimeSourceForTesting time(kSomeFileTime);
  ManualDispatcher d("", 0, true);
  std::vector<std::string> ran;
  d.PostDelayed([&] { ran.push_back("late"); }, Ms(30));
  d.PostDelayed(
      [&] {
        ran.push_back("early");
        // Due at the pump's start time: not in this pump.
        d.PostDelayed([&] { ran.push_back("now"); }, Ms(0));
        // Already overdue: still in this pump.
        d.PostDelayed([&] { ran.push_back("overdue"); }, Ms(-1));
      },
      Ms(10));
  time.Advance(1s);
  EXPECT_TRUE(d.Dispatch());
  // "overdue" is posted during the pump with Ms(-1), so its due time is before the pump started
  // and it joins this pump after "late"; "now" is due exactly at the start and waits.
  EXPECT_EQ(ran, (std::vector<std::string>{"early", "late", "overdue"}));
  ran.clear();
  // One more millisecond puts the next pump's start after the due time of "now", so that Dispatch
  // runs it.
  time.Advance(1ms);
  EXPECT_TRUE(d.Dispatch());
  EXPECT_EQ(ran, std::vector<std::string>{"now"});
}

// Only a Kel::Exception with catching on is kept inside Dispatch. In every other case the
// exception leaves after job 2, and job 3 is discarded rather than kept for the next pump.
TEST(ManualDispatcherTest, ExceptionsFromQueuedJobsFollowTheCatchSetting) {
  struct Case {
    const char* name;
    bool catchExceptions;
    bool kelException;  // else a std::runtime_error
    bool leavesDispatch;
  };
  const Case cases[] = {
      {"caught Kel::Exception", true, true, false},
      {"foreign exception while catching", true, false, true},
      {"Kel::Exception while not catching", false, true, true},
      {"foreign exception while not catching", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualDispatcher d("", 512, c.catchExceptions);
    std::vector<int> ran;
    d.Post([&] { ran.push_back(1); });
    d.Post([&] {
      ran.push_back(2);
      if (c.kelException) throw Kel::Exception("job failed");
      throw std::runtime_error("job failed");
    });
    d.Post([&] { ran.push_back(3); });
    if (c.leavesDispatch) {
      EXPECT_ANY_THROW(d.Dispatch());
      EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    } else {
      EXPECT_TRUE(d.Dispatch());
      EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    }
    // The jobs behind the thrower are gone for good, and the count agrees.
    EXPECT_EQ(d.GetPendingCount(), 0u);
    ran.clear();
    // A later Dispatch finds nothing, because the count was reset along with the discarded jobs.
    EXPECT_FALSE(d.Dispatch());
    EXPECT_TRUE(ran.empty());
  }
}

// Delayed jobs are handled apart from queued ones: any exception they throw, Kel or foreign, stays
// inside Dispatch whatever the catch flag, and the later delayed job still runs.
TEST(ManualDispatcherTest, DelayedJobExceptionsAreDroppedWhateverTheSetting) {
  for (bool catchExceptions : {true, false}) {
    SCOPED_TRACE(catchExceptions);
    Kel::Sys::ScopedTimeSourceForTesting time(kSomeFileTime);
    ManualDispatcher d("", 0, catchExceptions);
    int ran = 0;
    d.PostDelayed([] { throw std::runtime_error("delayed"); }, Ms(1));
    d.PostDelayed([] { throw Kel::Exception("delayed"); }, Ms(2));
    d.PostDelayed([&ran] { ++ran; }, Ms(3));
    time.Advance(1s);
    EXPECT_NO_THROW(d.Dispatch());
    EXPECT_EQ(ran, 1);
  }
}

// The info pointer is passed by reference but is still non-null and not destroyed after posting
// and after dispatching, so ownership stays with the caller.
TEST(ManualDispatcherTest, RunnablesRunOnceAndInfoStaysWithTheCaller) {
  ManualDispatcher d("", 512, true);
  int ran = 0;
  int destroyed = 0;
  std::atomic<int> infosDestroyed{0};
  std::unique_ptr<Kel::JobInfo> info = std::make_unique<CountedInfo>(infosDestroyed);
  d.Post(std::make_unique<CountedJob>(ran, destroyed), info);
  d.Post([&ran] { ++ran; }, info);
  // An empty runnable raises nothing and takes no pending slot, so three posts leave a count of 2.
  d.Post(std::unique_ptr<KelRunnable>(), info);  // ignored
  EXPECT_NE(info, nullptr);
  EXPECT_EQ(d.GetPendingCount(), 2u);
  d.Dispatch();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(destroyed, 1);  // let go once it ran
  EXPECT_NE(info, nullptr);
  EXPECT_EQ(infosDestroyed.load(), 0);
}

// An empty std::function makes Post throw std::bad_function_call on the caller before anything is
// queued, while PostDelayed drops it without a word.
TEST(ManualDispatcherTest, AnEmptyFunctionIsRefusedOnThePostingThread) {
  ManualDispatcher d("", 512, true);
  EXPECT_THROW(d.Post(std::function<void()>()), std::bad_function_call);
  EXPECT_EQ(d.GetPendingCount(), 0u);
  d.PostDelayed(std::function<void()>(), Ms(0));  // ignored
  EXPECT_NO_THROW(d.Dispatch());
}

// Destroying the dispatcher discards queued and delayed jobs without running them, and the owned
// runnable is still destroyed once.
TEST(ManualDispatcherTest, DestructionDropsQueuedAndDelayedJobsUnrun) {
  int ran = 0;
  int destroyed = 0;
  {
    ManualDispatcher d("", 512, true);
    d.Post([&ran] { ++ran; });
    d.Post(std::make_unique<CountedJob>(ran, destroyed));
    d.PostDelayed([&ran] { ++ran; }, Ms(0));
  }
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(destroyed, 1);
}

// Once a thread has attached itself, PostAndWait called from that thread runs the job inline
// instead of queueing it, so the pending count seen inside the job is 0.
TEST(ManualDispatcherTest, OwnerThreadRunsPostAndWaitInlineOnceAttached) {
  ManualDispatcher d("", 512, true);
  bool wasDispatcherThreadBefore = true;
  bool isDispatcherThreadAfter = false;
  bool ranInline = false;
  // Starts at 99, so a job that never ran cannot pass for a count of 0.
  uint32_t pendingDuringJob = 99;
  KelThread owner(
      [&] {
        wasDispatcherThreadBefore = d.IsDispatcherThread(KelThread::GetCurrent());
        d.AttachToCurrentThread();
        isDispatcherThreadAfter = d.IsDispatcherThread(KelThread::GetCurrent());
        d.PostAndWait([&] {
          ranInline = true;
          pendingDuringJob = d.GetPendingCount();
        });
        EXPECT_THROW(d.PostAndWait(std::function<void()>()), std::bad_function_call);
      },
      "owner", 5, true);
  // The thread is resumed and then joined, so every flag below has been written before the checks
  // read it.
  owner.Resume();
  owner.Join();
  EXPECT_FALSE(wasDispatcherThreadBefore);
  EXPECT_TRUE(isDispatcherThreadAfter);
  EXPECT_TRUE(ranInline);
  EXPECT_EQ(pendingDuringJob, 0u);
  EXPECT_FALSE(d.Dispatch());  // it never entered the queue
  // A null thread is never taken for the dispatcher thread.
  EXPECT_FALSE(d.IsDispatcherThread(nullptr));
}

}  // namespace
