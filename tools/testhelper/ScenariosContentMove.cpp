// The content move as a player's launcher runs it, for tests that start this
// program with the player's ids: the settings come from KEL_REGISTRY_DIR.
#include <cstdio>
#include <string>

#include "config/AppFolders.h"
#include "config/ServerEnvironment.h"
#include "tools/testhelper/Scenario.h"
#include "update/ClientHandover.h"

// content_move <updater> <source> <target folder>: prints the move's result
// and the planet-data folder the program works on afterwards.
KEL_SCENARIO(content_move) {
  if (args.size() != 3) return 2;
  SetSiteNameForTesting("");
  Kel::UpdateManager::SetMoveUpdaterForTesting(args[0]);
  const uint32_t result = Kel::UpdateManager::MoveContent(args[1], args[2]);
  std::printf("%u %s\n", result, AppFolders::GetPublicUsersDataParentFolder().c_str());
  return 0;
}
