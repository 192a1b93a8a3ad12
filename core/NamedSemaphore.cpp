// NamedSemaphore.cpp: the semaphore with its fixed maximum and clamped time-outs.
#include "core/NamedSemaphore.h"

#include "platform/Wait.h"

// Every instance has the same maximum, kMaximumCount, whatever its initial count.
NamedSemaphore::NamedSemaphore(const std::string& name, int32_t initialCount)
    : name_(name), semaphore_(initialCount, kMaximumCount) {}

void NamedSemaphore::Release() { semaphore_.Release(); }

uint32_t NamedSemaphore::Wait() { return semaphore_.Wait(Kel::Sys::kInfinite); }

bool NamedSemaphore::TimedWait(int64_t milliseconds) {
  // Any result other than kWaitObject0, a time-out or a failure alike, gives false.
  return semaphore_.Wait(Kel::Sys::ToWaitMilliseconds(milliseconds)) == Kel::Sys::kWaitObject0;
}
