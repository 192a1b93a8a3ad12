// Holders of update folders, for the tests that clear abandoned ones: a
// launcher in the middle of an update, and an updater reading its folder.
// Each writes a marker file once it holds, then waits (at most a minute) to
// be killed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/FolderLock.h"
#include "tools/testhelper/Scenario.h"
#include "update/ClientUpdate.h"

namespace {

bool WriteMarker(const std::string& marker, const std::string& text) {
  const std::string part = marker + ".part";
  FILE* file = std::fopen(part.c_str(), "w");
  if (file == nullptr) return false;
  std::fputs(text.c_str(), file);
  return std::fclose(file) == 0 && std::rename(part.c_str(), marker.c_str()) == 0;
}

int WaitToBeKilled() {
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

}  // namespace

// update_folder_hold <marker>: makes an update folder as an update does (in
// $TMPDIR) and writes its root to <marker>.
KEL_SCENARIO(update_folder_hold) {
  if (args.size() != 1) return 2;
  const Kel::UpdateManager::TempFolderSet folders = Kel::UpdateManager::MakeTempFolderSet("");
  if (!WriteMarker(args[0], folders.root)) return 1;
  return WaitToBeKilled();
}

// folder_lock_hold <folder> <marker>: holds a shared lock on <folder>, as the
// updater does on the update folder it copies from.
KEL_SCENARIO(folder_lock_hold) {
  if (args.size() != 2) return 2;
  Kel::Sys::FolderLock lock;
  if (!lock.Lock(args[0], false, 0) || !WriteMarker(args[1], args[0])) return 1;
  return WaitToBeKilled();
}
