// PeriodicWrapper.h: a job that posts itself again after each run.
//
// Run, it calls its function; when that returns true it posts a copy of
// itself to the same dispatcher with the same delay. Delayed calls fall due
// only while the timer queue is run, and a repost after the queue was shut
// down, or aimed at a dispatcher that is gone, is dropped: the chain ends
// quietly.
#pragma once

#include <functional>

#include "core/IDispatcher.h"
#include "core/KelDuration.h"

namespace Kel {

class PeriodicWrapper {
 public:
  // `dispatcher` is not owned; it must outlive every post of the chain.
  PeriodicWrapper(std::function<bool()> function, IDispatcher& dispatcher, const KelDuration& period);

  void operator()() const;

  // Posts the first run after one period.
  void Start() const;

 private:
  std::function<bool()> function_;
  IDispatcher* dispatcher_;
  KelDuration period_;
};

}  // namespace Kel
