// KelThreadPool: order of jobs, PostAndWait from many threads and from inside
// the pool, what Stop and Clear do to queued, running and late jobs, and
// exceptions leaving jobs.
#include "core/KelThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Event.h"
#include "core/Exception.h"
#include "core/KelDuration.h"
#include "platform/Thread.h"
#include "tests/core/tsan/CountedInfo.h"

namespace {

// Passed as the third constructor argument to every pool in this file; no test here checks its
// value.
constexpr uint32_t kPoolKind = 5;
// Time-out given to Stop wherever the test needs Stop to return only after the pool's threads have
// ended; every such call is expected to return true.
constexpr uint32_t kInfinite = 0xFFFFFFFF;


// Counts runs and destructions of a runnable.
class CountedJob : public KelRunnable {
 public:
  // Both counters are held by reference, so they must outlive the job, which the pool destroys
  // either after running it or when it drops the job unrun.
  CountedJob(std::atomic<int>& ran, std::atomic<int>& destroyed) : ran_(ran), destroyed_(destroyed) {}
  // Counting destructions apart from runs tells a dropped job (destroyed rises, ran does not) from
  // one that was never released (neither rises).
  ~CountedJob() override { destroyed_.fetch_add(1); }
  void Run() override { ran_.fetch_add(1); }

 private:
  std::atomic<int>& ran_;
  std::atomic<int>& destroyed_;
};

// Holds the pool's only thread inside a job until Open().
class Blocker {
 public:
  // Returns only once the posted job is running. On a one-thread pool, every later Post then
  // queues behind it, so GetPendingCount counts only those later jobs. Open must come before any
  // wait for the pool's threads to end (an unbounded Stop, the destructor), or that wait never
  // returns.
  explicit Blocker(KelThreadPool& pool) {
    pool.Post([this] {
      entered_.Set();
      gate_.Wait();
    });
    entered_.Wait();
  }
  void Open() { gate_.Set(); }

 private:
  Event entered_{true};
  Event gate_{true};
};

TEST(KelThreadPoolTest, JobsOfEachProducerRunInPostingOrder) {
  constexpr int kProducers = 4;
  constexpr int kJobsEach = 500;
  std::mutex mutex;
  std::map<int, std::vector<int>> seen;  // producer -> sequence numbers in run order
  {
    // A single thread runs jobs one at a time in queue order; with more threads, two jobs of one
    // producer could run out of order and the per-producer check would be meaningless.
    KelThreadPool pool("", 1, kPoolKind);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kJobsEach; ++i) {
          pool.Post([&, p, i] {
            std::lock_guard<std::mutex> lock(mutex);
            seen[p].push_back(i);
          });
        }
      });
    }
    for (auto& t : producers) t.join();
  }  // the destructor lets every queued job run first
  // A producer is a key only if at least one of its jobs ran, so this catches a producer whose
  // jobs were all lost.
  ASSERT_EQ(seen.size(), static_cast<size_t>(kProducers));
  for (const auto& [producer, order] : seen) {
    SCOPED_TRACE(producer);
    ASSERT_EQ(order.size(), static_cast<size_t>(kJobsEach));
    for (int i = 0; i < kJobsEach; ++i) ASSERT_EQ(order[i], i);
  }
}

TEST(KelThreadPoolTest, EveryJobRunsOnceOnAPoolThread) {
  constexpr int kJobs = 2000;
  KelThreadPool pool("workers", 3, kPoolKind);
  EXPECT_EQ(pool.GetName(), "workers");
  std::atomic<int> ran{0};
  std::atomic<int> outside{0};
  for (int i = 0; i < kJobs; ++i) {
    pool.Post([&] {
      // outside counts jobs that ran on a thread the pool does not report as its own; the check
      // after Stop expects none.
      if (!pool.IsDispatcherThread(KelThread::GetCurrent())) outside.fetch_add(1);
      ran.fetch_add(1);
    });
  }
  // The unbounded Stop runs every queued job before the threads end (see
  // StopRunsEveryJobQueuedBeforeIt), so both counters are final when it returns.
  EXPECT_TRUE(pool.Stop(kInfinite));
  EXPECT_EQ(ran.load(), kJobs);
  EXPECT_EQ(outside.load(), 0);
  // The test's own thread is not a pool thread, and a null thread pointer gives false rather than
  // failing.
  EXPECT_FALSE(pool.IsDispatcherThread(KelThread::GetCurrent()));
  EXPECT_FALSE(pool.IsDispatcherThread(nullptr));
}

TEST(KelThreadPoolTest, PostAndWaitFromSeveralThreadsSeesTheJobDone) {
  constexpr int kCallers = 4;
  constexpr int kRounds = 200;
  KelThreadPool pool("", 2, kPoolKind);
  std::vector<std::thread> callers;
  std::atomic<int> mismatches{0};
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        int value = 0;  // plain: PostAndWait's return must order the job's write before the read
        // value lives on the caller's stack and is captured by reference; this is only valid
        // because PostAndWait returns after the job has finished.
        pool.PostAndWait([&value, r] { value = r + 1; });
        if (value != r + 1) mismatches.fetch_add(1);
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(KelThreadPoolTest, PostAndWaitInsideTheSamePoolRunsInline) {
  KelThreadPool pool("", 1, kPoolKind);
  std::thread::id outer;
  std::thread::id inner;
  pool.PostAndWait([&] {
    outer = std::this_thread::get_id();
    // Called on the pool's only thread: if this job were queued and waited for, that thread would
    // wait on itself forever. Running inline is what makes outer and inner equal.
    pool.PostAndWait([&] { inner = std::this_thread::get_id(); });
  });
  EXPECT_EQ(outer, inner);
  // The outer job ran on the pool thread, not on the caller's.
  EXPECT_NE(outer, std::this_thread::get_id());

  // Inline, an exception reaches the caller.
  bool caught = false;
  pool.PostAndWait([&] {
    try {
      pool.PostAndWait([] { throw Kel::Exception("inline"); });
    } catch (const Kel::Exception& e) {
      caught = e.GetMessage() == "inline";
    }
  });
  EXPECT_TRUE(caught);
}

TEST(KelThreadPoolTest, EmptyJobsAreRefusedOnThePostingThread) {
  KelThreadPool pool("", 1, kPoolKind);
  std::atomic<int> destroyed{0};

  std::unique_ptr<Kel::JobInfo> info = std::make_unique<CountedInfo>(destroyed);
  // A null runnable is refused before queueing, so Post does not take the info; compare
  // JobInfoTravelsWithTheJobAndDiesWithIt, where a queued job leaves the caller's pointer null.
  pool.Post(std::unique_ptr<KelRunnable>(), info);
  EXPECT_NE(info, nullptr);  // not queued: the info stays with the caller
  EXPECT_EQ(pool.GetPendingCount(), 0u);

  // The empty std::function is rejected on the posting thread with std::bad_function_call, not
  // later on a pool thread, for both Post and PostAndWait.
  EXPECT_THROW(pool.Post(std::function<void()>()), std::bad_function_call);
  EXPECT_THROW(pool.PostAndWait(std::function<void()>()), std::bad_function_call);
  // The pool is still alive and working.
  int value = 0;
  pool.PostAndWait([&] { value = 7; });
  EXPECT_EQ(value, 7);
  // The info is destroyed only here, by its owner, so the count becomes 1 exactly once.
  info.reset();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(KelThreadPoolTest, JobInfoTravelsWithTheJobAndDiesWithIt) {
  std::atomic<int> destroyed{0};
  int destroyedWhileRunning = -1;
  KelThreadPool pool("", 1, kPoolKind);
  std::unique_ptr<Kel::JobInfo> info = std::make_unique<CountedInfo>(destroyed);
  // Queueing moves the info out of the caller's pointer and into the job.
  pool.Post([&] { destroyedWhileRunning = destroyed.load(); }, info);
  EXPECT_EQ(info, nullptr);
  pool.PostAndWait([] {});  // a fence: the job before it has ended and been destroyed
  // A count of 0 seen inside the job shows the info outlives the job body. The 1 below shows it
  // dies with the job.
  EXPECT_EQ(destroyedWhileRunning, 0);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(KelThreadPoolTest, StopRunsEveryJobQueuedBeforeIt) {
  KelThreadPool pool("", 1, kPoolKind);
  // The blocker holds the only thread, so the three posts stay queued and the pending count is
  // exactly 3.
  Blocker blocker(pool);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) pool.Post([&order, i] { order.push_back(i); });
  EXPECT_EQ(pool.GetPendingCount(), 3u);
  // Stop runs on another thread because it must wait for the blocked job, which only Open on this
  // thread can release. An unbounded Stop here, before Open, would never return.
  std::thread stopper([&] { EXPECT_TRUE(pool.Stop(kInfinite)); });
  blocker.Open();
  stopper.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pool.GetPendingCount(), 0u);
}

TEST(KelThreadPoolTest, StopTimesOutOnARunningJobAndSucceedsOnceItEnds) {
  KelThreadPool pool("", 2, kPoolKind);
  Blocker blocker(pool);
  // The 20 ms time-out runs out while the blocker job holds one thread. The false result leaves
  // the pool able to be stopped again.
  EXPECT_FALSE(pool.Stop(20));  // the blocked thread cannot end yet
  blocker.Open();
  EXPECT_TRUE(pool.Stop(kInfinite));
  EXPECT_TRUE(pool.Stop(0));  // already ended
}

TEST(KelThreadPoolTest, JobsPostedAfterStopNeverRunAndAreDroppedByTheDestructor) {
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> infos{0};
  {
    KelThreadPool pool("", 1, kPoolKind);
    // Stopping before any post means every later post finds the pool stopped.
    ASSERT_TRUE(pool.Stop(kInfinite));
    std::unique_ptr<Kel::JobInfo> info = std::make_unique<CountedInfo>(infos);
    // The stopped pool keeps the job unrun rather than destroying it, so destroyed stays 0 until
    // the pool's destructor drops the job together with its info.
    pool.Post(std::make_unique<CountedJob>(ran, destroyed), info);
    bool waitedJobRan = false;
    pool.PostAndWait([&] { waitedJobRan = true; });  // returns at once
    EXPECT_FALSE(waitedJobRan);
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(infos.load(), 1);
}

TEST(KelThreadPoolTest, ClearDropsQueuedJobsAndReleasesTheirWaiters) {
  KelThreadPool pool("", 1, kPoolKind);
  Blocker blocker(pool);
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  // Both jobs queue behind the blocker and never run, because Clear removes them first.
  pool.Post(std::make_unique<CountedJob>(ran, destroyed));
  pool.Post(std::make_unique<CountedJob>(ran, destroyed));
  std::atomic<bool> waiterBack{false};
  bool waitedJobRan = false;
  std::thread waiter([&] {
    pool.PostAndWait([&] { waitedJobRan = true; });
    waiterBack.store(true);
  });
  // Bounded poll for the waiter's job to be queued behind the two others.
  for (int i = 0; i < 20000 && pool.GetPendingCount() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(pool.GetPendingCount(), 3u);
  // Drops all three queued jobs. The two CountedJobs are destroyed, and the waiter's PostAndWait
  // returns without its job running.
  pool.Clear();
  waiter.join();  // released although its job never ran
  EXPECT_TRUE(waiterBack.load());
  EXPECT_FALSE(waitedJobRan);
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_EQ(pool.GetPendingCount(), 3u);  // Clear leaves the count until the next post or take
  blocker.Open();
  // A fence: it can only run after the blocker job ends, and that post and take brings the pending
  // count back to 0.
  pool.PostAndWait([] {});
  // Zero runs confirms that no cleared job came back once the thread was free.
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(pool.GetPendingCount(), 0u);
}

TEST(KelThreadPoolTest, KelExceptionInAJobIsDroppedAndThePoolGoesOn) {
  KelThreadPool pool("", 1, kPoolKind);
  std::vector<int> order;
  pool.Post([&] {
    order.push_back(1);
    throw Kel::Exception("dropped");
  });
  pool.Post([&] {
    order.push_back(2);
    throw Kel::SystemException("dropped too", false);
  });
  pool.Post([&] { order.push_back(3); });
  // A waited job that throws still releases its caller.
  pool.PostAndWait([&] {
    order.push_back(4);
    throw Kel::Exception("waited");
  });
  // One thread runs the jobs in posting order, and the throwing ones do not stop it. Job 4's
  // return from PostAndWait also orders the earlier writes to the plain vector before this read.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(KelThreadPoolTest, ThreadThatCannotBeMadeFailsTheConstructor) {
  // The next thread creation fails with EAGAIN. The pool constructor must throw rather than come
  // up with fewer threads.
  Kel::Sys::FailThreadCreationForTesting(EAGAIN);
  try {
    KelThreadPool pool("", 2, kPoolKind);
    ADD_FAILURE() << "constructed without threads";
  } catch (const Kel::SystemException& e) {
    // rfind with position 0 is a prefix test: the message must start with "KelThread".
    EXPECT_EQ(e.GetMessage().rfind("KelThread", 0), 0u) << e.GetMessage();
  }
  // Zero turns the forced failure off; the pool built after it shows that creation works again.
  Kel::Sys::FailThreadCreationForTesting(0);
  KelThreadPool pool("", 2, kPoolKind);
  int value = 0;
  pool.PostAndWait([&] { value = 1; });
  EXPECT_EQ(value, 1);
}

TEST(KelThreadPoolTest, ShutdownUnderLoadAccountsForEveryJob) {
  constexpr int kProducers = 4;
  constexpr int kJobsEach = 300;
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> waitsBack{0};
  {
    KelThreadPool pool("", 2, kPoolKind);
    Event go(true);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        go.Wait();
        for (int i = 0; i < kJobsEach; ++i) {
          // Producer 0 waits on every tenth of its 300 jobs: 30 PostAndWait calls. The other 1170
          // posts are CountedJobs.
          if (p == 0 && i % 10 == 0) {
            pool.PostAndWait([&] { ran.fetch_add(1); });  // never stuck behind the stop
            waitsBack.fetch_add(1);
          } else {
            pool.Post(std::make_unique<CountedJob>(ran, destroyed));
          }
        }
      });
    }
    // go releases all producers together, and the yield gives them a chance to post before Stop,
    // so Stop meets both queued and late posts.
    go.Set();
    std::this_thread::yield();
    // Stop races the producers. Jobs queued before it run, and later ones stay unrun until the
    // pool's destructor drops them.
    EXPECT_TRUE(pool.Stop(kInfinite));
    for (auto& t : producers) t.join();
  }
  // 300 / 10 = 30 waited calls, each of which must return.
  const int waited = kJobsEach / 10;
  EXPECT_EQ(waitsBack.load(), waited);
  // Every posted job was destroyed exactly once: run before the stop or dropped after it.
  EXPECT_EQ(destroyed.load(), kProducers * kJobsEach - waited);
  // An upper bound only, because posts made after the stop never run.
  EXPECT_LE(ran.load(), kProducers * kJobsEach);
}

}  // namespace
