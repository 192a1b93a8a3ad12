// AbortException.cpp
#include "net/AbortException.h"

namespace Kel {

// Passes an empty message to the base Exception.
AbortException::AbortException() : Exception("") {}

AbortException::~AbortException() = default;

}  // namespace Kel
