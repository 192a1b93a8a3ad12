// Durations read from option values, and every text form of what was read.
#include <sstream>
#include <string>

#include "core/KelDuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  KelDuration duration;
  duration.Parse(in);
  for (int format = 1; format <= 7; ++format) duration.ToString(static_cast<DurationFormat>(format));
  return 0;
}
