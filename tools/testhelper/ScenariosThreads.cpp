// ScenariosThreads.cpp: misuse of threads and locks, which ends in a fatal stop.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/Event.h"
#include "core/FatalStop.h"
#include "core/KelThread.h"
#include "core/NamedLock.h"
#include "tools/testhelper/Scenario.h"
#include "tools/testhelper/TrapReport.h"

using Kel::TestHelper::ReportCrashLineAtTrap;
using Kel::TestHelper::Say;

// A lock whose memory was never constructed (all zero).
KEL_SCENARIO(lock_zeroed) {
  ReportCrashLineAtTrap();
  alignas(NamedLock) unsigned char storage[sizeof(NamedLock)];
  std::memset(storage, 0, sizeof storage);
  auto* lock = std::launder(reinterpret_cast<NamedLock*>(storage));
  Say("locking\n");
  lock->Lock();
  Say("locked\n");
  return 0;
}

// A lock used after its destructor ran.
KEL_SCENARIO(lock_after_destroy) {
  ReportCrashLineAtTrap();
  alignas(NamedLock) unsigned char storage[sizeof(NamedLock)];
  auto* lock = new (storage) NamedLock("ZipManager", false, false);
  lock->Lock();
  lock->Unlock();
  lock->~NamedLock();
  Say(args.empty() || args[0] != "unlock" ? "locking\n" : "unlocking\n");
  if (args.empty() || args[0] != "unlock") {
    lock->Lock();
  } else {
    lock->Unlock();
  }
  Say("survived\n");
  return 0;
}

// A thread gives back a lock it does not hold.
KEL_SCENARIO(unlock_non_owner) {
  ReportCrashLineAtTrap();
  NamedLock lock("FileCollector", false, false);
  lock.Lock();
  std::thread other([&] {
    Say("unlocking\n");
    lock.Unlock();
    Say("survived\n");
  });
  other.join();
  lock.Unlock();
  return 0;
}

// join <limit ms> <body ms>: joins a thread that ends after <body ms>, with
// the join limit shortened to <limit ms>.
KEL_SCENARIO(join) {
  ReportCrashLineAtTrap();
  const uint32_t limit = static_cast<uint32_t>(std::stoul(args.at(0)));
  const uint32_t body = static_cast<uint32_t>(std::stoul(args.at(1)));
  KelThread::SetJoinLimitForTesting(limit);
  KelThread thread([body] { KelThread::Sleep(body); }, "Sleeper", 5, false);
  thread.Resume();
  Say("joining\n");
  const uint32_t result = thread.Join();
  std::printf("joined %u\n", result);
  return 0;
}

// A thread that is never resumed makes the join in its destructor time out.
KEL_SCENARIO(destroy_unresumed) {
  ReportCrashLineAtTrap();
  KelThread::SetJoinLimitForTesting(100);
  {
    KelThread thread([] {}, "Suspended", 5, true);
    Say("destroying\n");
  }
  Say("survived\n");
  return 0;
}

// A thread that joins itself.
KEL_SCENARIO(self_join) {
  ReportCrashLineAtTrap();
  Event ready(true);
  KelThread* self = nullptr;
  KelThread thread(
      [&] {
        ready.Wait();
        Say("joining self\n");
        self->Join();
        Say("survived\n");
      },
      "Narcissus", 5, false);
  self = &thread;
  ready.Set();
  thread.Resume();
  KelThread::Sleep(5000);
  return 0;
}

// attach_twice <first> <second>: the calling thread is attached twice.
KEL_SCENARIO(attach_twice) {
  ReportCrashLineAtTrap();
  KelThread* first = KelThread::AttachCurrentThread(args.at(0), KelThread::kMainKind);
  Say(first == KelThread::GetCurrent() ? "attached\n" : "not current\n");
  KelThread::AttachCurrentThread(args.at(1), KelThread::kMainKind);
  Say("survived\n");
  return 0;
}

// A started thread tries to attach itself.
KEL_SCENARIO(attach_started_thread) {
  ReportCrashLineAtTrap();
  KelThread thread([] { KelThread::AttachCurrentThread("Again", 5); }, "Net2", 1, true);
  thread.Resume();
  thread.Join();
  Say("survived\n");
  return 0;
}

// An exception escapes a thread's body: the process ends through terminate.
KEL_SCENARIO(thread_throws) {
  KelThread thread([] { throw std::runtime_error("escaped"); }, "Thrower", 5, true);
  thread.Resume();
  thread.Join();
  Say("survived\n");
  return 0;
}

// Gives a new thread the id of an ended one whose object still exists, then
// destroys the old object: the thread map must still lead to the new thread.
// Needs a pid namespace of its own, where /proc/sys/kernel/ns_last_pid picks
// the next id (run under `unshare -Urpf`).
KEL_SCENARIO(thread_id_reuse) {
  auto old = std::make_unique<KelThread>([] {}, "Old", 5, false);
  old->Resume();
  old->Join();  // ended and released: its id is free again
  const uint32_t id = old->GetThreadId();
  if (FILE* f = std::fopen("/proc/sys/kernel/ns_last_pid", "w")) {
    std::fprintf(f, "%u", id - 1);
    if (std::fclose(f) != 0) return 3;
  } else {
    return 3;
  }
  Event release(true);
  KelThread fresh([&] { release.Wait(); }, "New", 5, true);
  fresh.Resume();
  if (fresh.GetThreadId() != id) {
    release.Set();
    Say("id not reused\n");
    return 2;
  }
  Say(KelThread::FindThread(id) == &fresh ? "new registered\n" : "new missing\n");
  old.reset();
  Say(KelThread::FindThread(id) == &fresh ? "new kept\n" : "new lost\n");
  release.Set();
  return 0;
}
