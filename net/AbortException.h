// AbortException.h: the user, or the caller's callback, ended a download; no
// text of its own.
#pragma once

#include "core/Exception.h"

namespace Kel {

class AbortException : public Exception {
 public:
  AbortException();
  AbortException(const AbortException& other) = default;
  ~AbortException() override;
};

}  // namespace Kel
