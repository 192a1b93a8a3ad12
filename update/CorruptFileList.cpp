// Stub until the implementation lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "update/CorruptFileList.h"

#include "core/Exception.h"

namespace CorruptFileList {

std::string GetPath() {
  throw Kel::Exception("not built yet");
}

std::set<std::string> Read() {
  throw Kel::Exception("not built yet");
}

}  // namespace CorruptFileList
