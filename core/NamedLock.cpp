// NamedLock.cpp: the validity marker around the critical section.
#include "core/NamedLock.h"

#include "core/FatalStop.h"

// The marker is set first, so a constructed lock passes the checks in Lock and Unlock.
NamedLock::NamedLock() : marker_(kValidMarker) { (void)reserved_; }

NamedLock::NamedLock(std::string_view /*name*/, bool /*flag1*/, bool /*flag2*/) : NamedLock() {}

// Clearing the marker makes any later Lock or Unlock on this storage stop the process.
NamedLock::~NamedLock() { marker_.store(0, std::memory_order_relaxed); }

void NamedLock::Lock() {
  if (marker_.load(std::memory_order_relaxed) != kValidMarker || !section_.Enter()) {
    KEL_FATAL_STOP("");
  }
}

void NamedLock::Unlock() {
  if (marker_.load(std::memory_order_relaxed) != kValidMarker || !section_.Leave()) {
    KEL_FATAL_STOP("");
  }
}
