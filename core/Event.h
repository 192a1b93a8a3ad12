// Event.h: a manual- or auto-reset event.
//
// Manual reset: stays signalled for every waiter until Reset, and a Set that
// Reset follows at once still releases every thread waiting at that moment.
// Auto reset: each Set releases one waiter.
#pragma once

#include <cstdint>

#include "core/KelDuration.h"
#include "platform/WaitableEvent.h"

class Event {
 public:
  explicit Event(bool manualReset);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits without limit; 0 when released.
  uint32_t Wait();
  // True when released within `timeout` (whole milliseconds). A negative
  // time-out only tests the event; one of 0xFFFFFFFF ms or more has no limit.
  bool TimedWait(const KelDuration& timeout);

  // Test-only: threads waiting at this moment.
  uint32_t WaitingThreadsForTesting() { return event_.WaitingThreadsForTesting(); }

 private:
  Kel::Sys::WaitableEvent event_;
};
