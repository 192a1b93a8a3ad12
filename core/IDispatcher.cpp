// IDispatcher.cpp: out-of-line destructors, so the vtables live in one place.
#include "core/IDispatcher.h"

namespace Kel {

JobInfo::~JobInfo() = default;
IPostDispatcher::~IPostDispatcher() = default;
IDispatcher::~IDispatcher() = default;
IManualDispatcher::~IManualDispatcher() = default;

}  // namespace Kel
