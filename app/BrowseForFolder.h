// BrowseForFolder.h: the folder picker wrapped in one call.
//
// The toolkit's picker is handed in as a function, so the rules around it
// (where it opens, what a chosen folder looks like, the optional check) hold
// for every picker and can be tested without one.
#pragma once

#include <functional>
#include <optional>
#include <string>

// Shows a picker titled `title` opened at `initial`; the chosen folder, or
// nothing when the user cancelled.
using FolderPicker =
    std::function<std::optional<std::string>(const std::string& title, const std::string& initial)>;
// Whether a folder may be chosen.
using FolderCheck = std::function<bool(const std::string& folder)>;

// Opens the picker at `folder` (found on disk whatever its letter case).
// True when the user chose a folder: `folder` is then its path ending in "/"
// (an empty path stays empty). With a check, a chosen folder that fails it
// opens the picker again at that folder. False when cancelled; `folder` is
// left alone.
bool BrowseForFolder(const FolderPicker& picker, const std::string& title, std::string& folder,
                     const FolderCheck& check = {});

// The chosen path as returned: "/" appended unless it ends in "/" or "\".
std::string FinishChosenFolder(const std::string& path);
