// Event.cpp: the event over the platform waitable event, with duration time-outs.
#include "core/Event.h"

#include "platform/Wait.h"

Event::Event(bool manualReset) : event_(manualReset) {}

void Event::Set() { event_.Set(); }

void Event::Reset() { event_.Reset(); }

uint32_t Event::Wait() { return event_.Wait(Kel::Sys::kInfinite); }

bool Event::TimedWait(const KelDuration& timeout) {
  const int64_t ms = timeout.Get(KelTimePrecision::Millisecond);
  return event_.Wait(Kel::Sys::ToWaitMilliseconds(ms)) == Kel::Sys::kWaitObject0;
}
