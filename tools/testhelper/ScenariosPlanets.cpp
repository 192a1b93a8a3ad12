// ScenariosPlanets.cpp: saving the planet selection in a process that can be
// stopped in the middle of its registry writes.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/ServerEnvironment.h"
#include "platform/RegistryStore.h"
#include "tools/testhelper/Scenario.h"
#include "update/PlanetSelection.h"

namespace {

int g_stopAtWrite = 0;
int g_writesStarted = 0;

void StopInWrite(Kel::Sys::RegistryStore::WriteStage stage) {
  if (stage != Kel::Sys::RegistryStore::WriteStage::TempPartlyWritten) return;
  if (++g_writesStarted == g_stopAtWrite) std::raise(SIGKILL);
}

}  // namespace

// planet_selection_save <n> <id>...: saves the ids; with n > 0 the process is
// killed while the n-th registry write has its temp file half written.
KEL_SCENARIO(planet_selection_save) {
  if (args.empty()) return 64;
  SetSiteNameForTesting("");
  g_stopAtWrite = std::atoi(args[0].c_str());
  if (g_stopAtWrite > 0) Kel::Sys::RegistryStore::SetWriteHookForTesting(StopInWrite);
  std::vector<uint16_t> ids;
  for (size_t i = 1; i < args.size(); ++i) {
    ids.push_back(static_cast<uint16_t>(std::strtoul(args[i].c_str(), nullptr, 10)));
  }
  Kel::ContentDownload::SavePlanetSelection(ids);
  return 0;
}
