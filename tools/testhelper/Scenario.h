// Scenario.h: named scenarios of the test helper program.
//
// Each scenario runs in a process of its own, so tests can watch fatal stops,
// crashes and start-up from outside. A file adds scenarios with
//   KEL_SCENARIO(fatal_stop) { ...; return 0; }
// and is picked up by the build without further registration.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Kel::TestHelper {

using ScenarioFn = std::function<int(const std::vector<std::string>& args)>;

bool RegisterScenario(const char* name, ScenarioFn fn);

}  // namespace Kel::TestHelper

#define KEL_SCENARIO(name)                                                                 \
  static int KelScenario_##name(const std::vector<std::string>& args);                     \
  [[maybe_unused]] static const bool kKelScenarioRegistered_##name =                       \
      ::Kel::TestHelper::RegisterScenario(#name, KelScenario_##name);                      \
  static int KelScenario_##name([[maybe_unused]] const std::vector<std::string>& args)
