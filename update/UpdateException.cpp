/*
 * Builds an update exception with an empty message that carries only its result code.
 */
#include "update/UpdateException.h"

namespace Kel::UpdateManager {

UpdateException::UpdateException(uint32_t code) : Kel::Exception(""), code_(code) {}

}  // namespace Kel::UpdateManager
