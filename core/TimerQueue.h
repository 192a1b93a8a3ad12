// TimerQueue.h: the process-wide queue of delayed calls behind PostDelayed.
//
// The queue has no thread. The UI thread's timer calls Run(), which hands each
// call that has fallen due to the dispatcher it was posted for; the call then
// runs there as an ordinary job. Due times are read from the monotonic clock
// (platform/Clock.h), so a step of the wall clock neither delays nor hurries a
// call, and tests pin and advance that clock instead of waiting.
//
//   call added before Shutdown()   handed on by the first Run() at or after its due time
//   call added after Shutdown()    dropped at once, never run
//   target dispatcher destroyed    its calls are removed (CancelTarget), never run
//
// Add, Cancel, CancelTarget and Shutdown may be called from any thread. Run
// belongs to one thread (the UI thread), which is also the thread that
// destroys the dispatchers calls are aimed at: a call Run has taken out is
// handed on after the lock is released. The lock is never held while a call
// is handed on or destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/IDispatcher.h"
#include "core/KelDuration.h"
#include "platform/Clock.h"

// A call waiting in the queue. Its id is 0 until the queue takes it.
struct DelayedCall {
  std::function<void()> call;
  uint32_t id = 0;
  std::unique_ptr<Kel::JobInfo> info;  // posted with the call
};

class TimerQueue {
 public:
  TimerQueue() = delete;

  // Queues `record` to be posted to `target` (not owned; it must stay alive
  // until the call is handed on, cancelled, or CancelTarget(target) has
  // returned) once `delay` has passed; a delay of 0 or less falls due at the
  // next Run(). Returns the call's new id: ids start at 1 and are never
  // reused. A record that carries the id of a queued call replaces that call.
  // After Shutdown() the record is dropped and 0 returned.
  static uint32_t Add(DelayedCall record, const KelDuration& delay, Kel::IDispatcher* target);

  // Removes the call with this id unless it has been handed on; 0 is ignored.
  static void Cancel(uint32_t id);

  // Removes every call aimed at `target`; a dispatcher calls it as it goes away.
  static void CancelTarget(const Kel::IDispatcher* target);

  // Hands every call that is due (at or before now) to its target, earliest
  // first, calls with equal due times in the order they were added. A call
  // added during Run() that is already due is handed on in the same Run().
  static void Run();

  // Drops every queued call without running it; calls added later are dropped.
  static void Shutdown();

  // Test-only: empties the queue and accepts calls again.
  static void ReopenForTesting();
  // Test-only: calls waiting in the queue.
  static size_t GetCountForTesting();
};

// now + delay on the monotonic clock, saturated at both ends of its range.
Kel::Sys::MonotonicTime AddDelay(Kel::Sys::MonotonicTime now, const KelDuration& delay);
