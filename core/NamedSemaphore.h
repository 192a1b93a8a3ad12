// NamedSemaphore.h: a counting semaphore (at most one thousand million counts).
// The name only tells the reader what it counts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Semaphore.h"

class NamedSemaphore {
 public:
  static constexpr int64_t kMaximumCount = 1000000000;

  NamedSemaphore(const std::string& name, int32_t initialCount);
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // Adds one count; at the maximum the count stays as it is.
  void Release();
  // Takes one count, waiting without limit: 0 when taken, 0xFFFFFFFF when the
  // semaphore could not be made (a negative initial count).
  uint32_t Wait();
  // Takes one count within `milliseconds`: a negative time only tests, a time
  // of 0xFFFFFFFF ms or more waits without limit.
  bool TimedWait(int64_t milliseconds);

  const std::string& GetName() const { return name_; }

 private:
  std::string name_;
  Kel::Sys::Semaphore semaphore_;
};
