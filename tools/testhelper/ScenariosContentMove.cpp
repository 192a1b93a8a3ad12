// The content move as a player's launcher runs it, for tests that start this
// program with the player's ids: the settings come from KEL_REGISTRY_DIR.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "app/FolderOptionsDlg.h"
#include "config/AppFolders.h"
#include "config/ServerEnvironment.h"
#include "tools/testhelper/Scenario.h"
#include "update/ClientHandover.h"
#include "update/UpdateManager.h"
#include "update/WorkerController.h"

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

// content_move_through_page <updater> <target folder>: the Folders page's OK
// for the target, the move worker and the update manager's pool, as the
// launcher runs them; prints the move's end (0 moved) and the planet-data
// folder recorded afterwards.
KEL_SCENARIO(content_move_through_page) {
  if (args.size() != 2) return 2;
  SetSiteNameForTesting("");
  AppFolders::Setup(AppFolders::kSetupRecord);
  Kel::UpdateManager::SetMoveUpdaterForTesting(args[0]);
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  const auto end = [&] {
    std::lock_guard<std::mutex> guard(mutex);
    done = true;
    ended.notify_all();
  };
  WorkerController::SetFinishedCallback([&](std::shared_ptr<Kel::ICLWorker>) { end(); });
  WorkerController::SetFailedCallback([&](bool) { end(); });
  Kel::UpdateManager::Init();
  Kel::FolderOptionsDlg page(Kel::FolderOptionsDlg::DefaultServices());
  page.OnInitPage();
  page.OnSetActive();
  page.OnTextChanged(Kel::FolderOptionsIds::kFolder, args[1]);
  page.Apply();
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended.wait_for(lock, std::chrono::minutes(2), [&] { return done; })) return 3;
  }
  Kel::UpdateManager::Shutdown();
  std::printf("%s\n", AppFolders::GetPublicUsersDataParentFolder().c_str());
  return 0;
}
