// main.cpp: kel_test_helper <scenario> [args...]
#include <cstdio>
#include <map>
#include <string>

#include "tools/testhelper/Scenario.h"

namespace Kel::TestHelper {
namespace {

// Built on first call, so a registration made while another file's statics initialise finds the
// map ready, whatever order the files initialise in.
std::map<std::string, ScenarioFn>& Registry() {
  static std::map<std::string, ScenarioFn> registry;
  return registry;
}

}  // namespace

bool RegisterScenario(const char* name, ScenarioFn fn) {
  // A name registered twice keeps its first function, and this returns false.
  return Registry().emplace(name, std::move(fn)).second;
}

}  // namespace Kel::TestHelper

int main(int argc, char** argv) {
  auto& registry = Kel::TestHelper::Registry();
  if (argc < 2 || registry.find(argv[1]) == registry.end()) {
    std::fprintf(stderr, "usage: kel_test_helper <scenario> [args...]\nscenarios:\n");
    for (const auto& [name, fn] : registry) std::fprintf(stderr, "  %s\n", name.c_str());
    return 64;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // Arguments after the scenario name are passed on, and the scenario's return value becomes the
  // exit code.
  return registry[argv[1]](args);
}
