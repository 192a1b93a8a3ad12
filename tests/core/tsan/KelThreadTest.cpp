// KelThread: suspended start, names as the kernel shows them, joining, the
// current-thread pointer, the thread map and creation failure.
#include "core/KelThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/Event.h"
#include "core/Exception.h"
#include "core/KelDuration.h"
#include "core/KelRunnable.h"
#include "core/ThreadScope.h"
#include "platform/LastError.h"
#include "platform/Thread.h"

namespace {

// The name of a thread of this process as the kernel shows it.
std::string KernelName(uint32_t tid) {
  // On Linux, /proc/self/task/<tid>/comm holds the kernel's name for that thread. getline drops
  // the trailing newline, and a missing task gives an empty string.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(KelThreadTest, RunsNothingBeforeResume) {
  std::atomic<bool> ran{false};
  // The thread is created suspended: it has an id and IsRunning is already true, but the body
  // waits for Resume.
  KelThread thread([&] { ran = true; }, "Gate", 5, true);
  EXPECT_NE(thread.GetThreadId(), 0u);
  EXPECT_TRUE(thread.IsRunning());
  // Gives a thread that was not really suspended 20 ms to run its body, which would set ran.
  KelThread::Sleep(20);
  EXPECT_FALSE(ran.load());
  thread.Resume();
  EXPECT_EQ(thread.Join(), 0u);
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.Join(), 0u);  // an ended thread joins at once, again
}

TEST(KelThreadTest, KernelShowsTheNameCutTo15Bytes) {
  struct Case {
    std::string name;
    std::string kernel;
  };
  // The kernel keeps 15 bytes of a name. Worked case: "Verifying d" is 11 bytes, the first
  // two-byte letter brings it to 13, and "t" to 14. The next letter would take bytes 15 and 16, so
  // it is left out and the kernel name is 14 bytes.
  const Case cases[] = {
      {"DownloadThread", "DownloadThread"},
      {"Content Download Thread", "Content Downloa"},
      {"Download write thread", "Download write "},
      {"123456789012345", "123456789012345"},
      {"", ""},
      // A two-byte letter across the cut is left out whole.
      {"Verifying d\xC3\xA4t\xC3\xA4 thread", "Verifying d\xC3\xA4t"},
      {"Verifying data\xC3\xA4", "Verifying data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event named(true);
    Event done(true);
    std::string seenInside;
    KelThread thread(
        [&] {
          // Reading the name from inside the body, by its own id, shows the name is already set by
          // the time the body runs.
          seenInside = KernelName(Kel::Sys::GetCurrentThreadId());
          named.Set();
          done.Wait();
        },
        c.name, 5, true);
    thread.Resume();
    named.Wait();
    // Read after named.Wait, while done keeps the thread alive, because an ended thread has no
    // task entry to read.
    EXPECT_EQ(KernelName(thread.GetThreadId()), c.kernel);
    EXPECT_EQ(seenInside, c.kernel);
    // GetName keeps the full name, not the kernel's shortened one.
    EXPECT_EQ(thread.GetName(), c.name);
    done.Set();
    thread.Join();
  }
}

// Names a plain std::thread, not made by KelThread, through its kernel id alone.
TEST(KelThreadTest, DebuggerNameReachesAnotherThreadById) {
  Event started(true);
  Event done(true);
  uint32_t id = 0;
  std::thread other([&] {
    id = Kel::Sys::GetCurrentThreadId();
    started.Set();
    // other stays alive until done, so its task entry can be read.
    done.Wait();
  });
  started.Wait();
  SetDebuggerThreadName(id, "Repair dynamic content thread");
  EXPECT_EQ(KernelName(id), "Repair dynamic ");
  SetDebuggerThreadName(Kel::Sys::GetCurrentThreadId(), "Main");
  EXPECT_EQ(KernelName(Kel::Sys::GetCurrentThreadId()), "Main");
  done.Set();
  other.join();
}

TEST(KelThreadTest, CurrentThreadAndThreadMap) {
  // The test's thread was neither made nor attached through KelThread, so there is no current
  // KelThread; the same holds on a plain std::thread.
  EXPECT_EQ(KelThread::GetCurrent(), nullptr);
  std::thread([] { EXPECT_EQ(KelThread::GetCurrent(), nullptr); }).join();

  KelThread* seen = nullptr;
  uint32_t seenId = 0;
  auto thread = std::make_unique<KelThread>(
      [&] {
        seen = KelThread::GetCurrent();
        seenId = Kel::Sys::GetCurrentThreadId();
      },
      "Mapped", 5, true);
  const uint32_t id = thread->GetThreadId();
  // The id-to-object entry exists from construction, before Resume.
  EXPECT_EQ(KelThread::FindThread(id), thread.get());
  thread->Resume();
  thread->Join();
  EXPECT_EQ(seen, thread.get());
  EXPECT_EQ(seenId, id);
  EXPECT_EQ(thread->GetKind(), 5u);
  // Destroying the object removes its entry from the map.
  thread.reset();
  EXPECT_EQ(KelThread::FindThread(id), nullptr);
}

TEST(KelThreadTest, SameNamesCoexist) {
  struct Counter : KelRunnable {
    std::atomic<int> runs{0};
    void Run() override { ++runs; }
  } runnable;
  // This constructor takes a runnable pointer that the thread does not own, so the same runnable
  // can run on the second thread too.
  KelThread a(&runnable, "Twin", 5);
  KelThread b([&] { runnable.Run(); }, "Twin", 5, true);
  EXPECT_NE(a.GetThreadId(), b.GetThreadId());
  a.Resume();
  b.Resume();
  a.Join();
  b.Join();
  EXPECT_EQ(runnable.runs.load(), 2);  // and the runnable is still ours
}

TEST(KelThreadTest, BodyMayDestroyItsOwnThreadObject) {
  Event destroyed(true);
  KelThread* thread = nullptr;
  Event created(true);
  thread = new KelThread(
      [&] {
        // Keeps the body from deleting the object until Resume has returned on the main thread;
        // without this wait, the delete could race that call.
        created.Wait();
        delete thread;  // joinOnDestroy is false: no self-join
        destroyed.Set();
      },
      "SelfDelete", 5, false);
  const uint32_t id = thread->GetThreadId();
  thread->Resume();
  created.Set();
  destroyed.Wait();
  // Deleting from inside the body removes the map entry too.
  EXPECT_EQ(KelThread::FindThread(id), nullptr);
}

TEST(KelThreadTest, LastOwnerLettingGoOnTheThreadItselfDoesNotJoinIt) {
  // A job whose body holds its own thread: the last reference can drop there,
  // with join-on-destroy set. Joining itself could only end in a fatal stop.
  auto slot = std::make_shared<std::shared_ptr<KelThread>>();
  Event handedOver(true);
  Event destroyed(true);
  auto thread = std::make_shared<KelThread>(
      [slot, &handedOver, &destroyed] {
        handedOver.Wait();
        slot->reset();  // the last reference: ~KelThread runs on this thread
        destroyed.Set();
      },
      "LastOwner", 5, true);
  const uint32_t id = thread->GetThreadId();
  *slot = thread;
  thread->Resume();
  // After this, slot holds the only reference, so the body's reset destroys the object on the
  // thread itself.
  thread.reset();
  handedOver.Set();
  // The bounded wait turns a hang in the destructor into a failed assertion instead of a stuck
  // test.
  ASSERT_TRUE(destroyed.TimedWait(KelDuration(20, KelTimePrecision::Second)));
  EXPECT_EQ(KelThread::FindThread(id), nullptr);
}

// Never resumed, and join-on-destroy is off, so the destructor drops the thread without its body
// running.
TEST(KelThreadTest, UnresumedThreadWithoutJoinIsDroppedUnrun) {
  std::atomic<bool> ran{false};
  {
    KelThread thread([&] { ran = true; }, "Never", 5, false);
  }
  EXPECT_FALSE(ran.load());
}

TEST(KelThreadTest, JoinWaitsForTheThreadWithinTheLimit) {
  // Sets a join limit for this test only; 0 restores it at the end. A Join that sees the thread
  // end within the limit returns 0.
  KelThread::SetJoinLimitForTesting(5000);
  std::atomic<bool> ended{false};
  KelThread thread(
      [&] {
        KelThread::Sleep(50);
        ended = true;
      },
      "Slowish", 5, true);
  thread.Resume();
  EXPECT_EQ(thread.Join(), 0u);
  EXPECT_TRUE(ended.load());
  KelThread::SetJoinLimitForTesting(0);
}

TEST(KelThreadTest, CreationFailureThrowsInsteadOfRunningNothing) {
  // The next creation fails with EAGAIN. The error code is that errno after ErrnoToWindowsError,
  // and the message starts with "KelThread System error: ".
  Kel::Sys::FailThreadCreationForTesting(EAGAIN);
  bool ran = false;
  try {
    KelThread thread([&] { ran = true; }, "Unborn", 5, true);
    ADD_FAILURE() << "no exception";
  } catch (const Kel::SystemException& e) {
    EXPECT_EQ(e.GetErrorCode(), Kel::Sys::ErrnoToWindowsError(EAGAIN));
    EXPECT_EQ(e.GetMessage().rfind("KelThread System error: ", 0), 0u) << e.GetMessage();
    EXPECT_TRUE(e.UsesSystemText());
  }
  // With the forced failure off, a new thread is created and runs normally.
  Kel::Sys::FailThreadCreationForTesting(0);
  EXPECT_FALSE(ran);
  KelThread thread([&] { ran = true; }, "Born", 5, true);
  thread.Resume();
  thread.Join();
  EXPECT_TRUE(ran);
}

TEST(KelThreadTest, AttachedThreadIsCurrentAndMain) {
  std::thread system([] {
    const uint32_t id = Kel::Sys::GetCurrentThreadId();
    // Wraps a thread that is already running. With kMainKind it also becomes the main thread until
    // the object is destroyed.
    std::unique_ptr<KelThread> attached(KelThread::AttachCurrentThread("", KelThread::kMainKind));
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(KelThread::GetCurrent(), attached.get());
    EXPECT_EQ(KelThread::GetMainThread(), attached.get());
    EXPECT_EQ(KelThread::FindThread(id), attached.get());
    EXPECT_EQ(attached->GetThreadId(), id);
    EXPECT_TRUE(attached->IsRunning());
    attached.reset();  // neither joins nor ends the thread
    EXPECT_EQ(KelThread::GetCurrent(), nullptr);
    EXPECT_EQ(KelThread::GetMainThread(), nullptr);
    EXPECT_EQ(KelThread::FindThread(id), nullptr);
  });
  system.join();
}

// GetMainThread gives the main-kind thread constructed last ("Second", not "First"); a thread of
// another kind does not change it.
TEST(KelThreadTest, LastMainKindThreadIsTheMainThread) {
  Event release(true);
  KelThread first([&] { release.Wait(); }, "First", KelThread::kMainKind, true);
  KelThread second([&] { release.Wait(); }, "Second", KelThread::kMainKind, true);
  EXPECT_EQ(KelThread::GetMainThread(), &second);
  KelThread pool([&] { release.Wait(); }, "", 5, true);
  EXPECT_EQ(KelThread::GetMainThread(), &second);
  // release is set before the threads resume, so each body returns at once and the join-on-destroy
  // destructors at scope end do not wait long.
  release.Set();
  for (KelThread* t : {&first, &second, &pool}) t->Resume();
}

TEST(KelRunnableTest, ImplRunsItsBodyAndAnEmptyBodyThrows) {
  int runs = 0;
  // Run may be called more than once; each call runs the body again.
  KelRunnableImpl impl([&] { ++runs; });
  impl.Run();
  impl.Run();
  EXPECT_EQ(runs, 2);
  // Braces avoid the most vexing parse that parentheses would give here. An empty body is accepted
  // at construction and throws only when Run is called.
  KelRunnableImpl empty{std::function<void()>()};
  EXPECT_THROW(empty.Run(), std::bad_function_call);
}

// Scopes form a per-thread stack: an inner scope hides the outer one until it is destroyed, and a
// fresh thread sees no scope at all.
TEST(ThreadScopeTest, ScopesNestPerThread) {
  EXPECT_EQ(Kel::ThreadScope::GetName(), "");
  EXPECT_EQ(Kel::ThreadScope::GetFlags(), 0u);
  {
    Kel::ThreadScope outer("outer", 1);
    {
      Kel::ThreadScope inner("inner", 0);
      EXPECT_EQ(Kel::ThreadScope::GetName(), "inner");
      std::thread([] { EXPECT_EQ(Kel::ThreadScope::GetName(), ""); }).join();
    }
    EXPECT_EQ(Kel::ThreadScope::GetName(), "outer");
    EXPECT_EQ(Kel::ThreadScope::GetFlags(), 1u);
  }
  EXPECT_EQ(Kel::ThreadScope::GetName(), "");
}

}  // namespace
