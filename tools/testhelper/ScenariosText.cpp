// ScenariosText.cpp: text utilities in a fresh process, under the environment a test sets.
#include <cstdio>
#include <string>

#include "core/TextUtils.h"
#include "tools/testhelper/Scenario.h"

// text_lower <text>...: prints ToLower of each argument, hex-encoded, one a line.
KEL_SCENARIO(text_lower) {
  for (const std::string& arg : args) {
    const std::string lower = ToLower(arg);
    const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
    std::printf("%s\n", HexEncodeLower(bytes, static_cast<uint32_t>(lower.size())).c_str());
  }
  return 0;
}
