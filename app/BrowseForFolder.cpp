// BrowseForFolder.cpp
#include "app/BrowseForFolder.h"

#include "platform/CaseResolver.h"

namespace {

// A user who keeps choosing folders the check refuses ends the picker by
// cancelling; this only stops a picker that never asks the user.
constexpr int kMaxPicks = 1000;

}  // namespace

std::string FinishChosenFolder(const std::string& path) {
  if (path.empty() || path.back() == '/' || path.back() == '\\') return path;
  return path + "/";
}

bool BrowseForFolder(const FolderPicker& picker, const std::string& title, std::string& folder,
                     const FolderCheck& check) {
  // Folder texts arrive lower-cased; the picker needs the folder as on disk.
  std::string initial = folder.empty() ? folder : Kel::Sys::ResolvePath(folder);
  for (int pick = 0; pick < kMaxPicks; ++pick) {
    const std::optional<std::string> chosen = picker(title, initial);
    if (!chosen) return false;
    const std::string result = FinishChosenFolder(*chosen);
    if (!check || check(result)) {
      folder = result;
      return true;
    }
    initial = *chosen;
  }
  return false;
}
