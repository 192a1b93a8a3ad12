// Stub until the implementation lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "update/FileCollector.h"

#include "core/Exception.h"

namespace FileCollector {

void Start() {
  throw Kel::Exception("not built yet");
}

void Stop() {
  throw Kel::Exception("not built yet");
}

bool IsRunning() {
  throw Kel::Exception("not built yet");
}

void Request(std::set<uint16_t> packages, Callback callback) {
  throw Kel::Exception("not built yet");
}

void Run() {
  throw Kel::Exception("not built yet");
}

}  // namespace FileCollector
