/*
 * Runs a function again and again through a dispatcher's delayed posts: Start schedules a copy,
 * and each run schedules another copy while the function returns true.
 */
#include "update/PeriodicWrapper.h"

#include <utility>

namespace Kel {

PeriodicWrapper::PeriodicWrapper(std::function<bool()> function, IDispatcher& dispatcher,
                                 const KelDuration& period)
    : function_(std::move(function)), dispatcher_(&dispatcher), period_(period) {}

void PeriodicWrapper::operator()() const {
  if (function_()) Start();
}

void PeriodicWrapper::Start() const { dispatcher_->PostDelayed(*this, period_); }

}  // namespace Kel
