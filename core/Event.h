// Event.h: a manual- or auto-reset event.
//
// Manual reset: stays signalled for every waiter until Reset, and a Set that
// Reset follows at once still releases every thread waiting at that moment.
// Auto reset: each Set releases one waiter.
#pragma once

#include <cstdint>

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

 private:
  Kel::Sys::WaitableEvent event_;
};
