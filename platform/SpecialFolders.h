// SpecialFolders.h: the user's folders and the process environment.
//
// Folders follow the XDG user-directory rules. Everything is read from HOME,
// XDG_CONFIG_HOME and the other XDG_* variables, so a test points them at a
// temporary folder and never touches the real home. Folders are returned
// without a trailing "/"; "" means none was found, and never stands for the
// file-system root.
#pragma once

#include <cstdint>
#include <string>

namespace Kel::Sys {

// True when the variable is set (possibly to ""); `value` gets its value.
bool GetEnvironmentVariable(const std::string& name, std::string* value);

// $HOME, else the password database's entry for this user; "".
std::string GetHomeFolder();

// The folder that `xdg-user-dir <name>` names (name as "DOCUMENTS",
// "PUBLICSHARE"): the XDG_<name>_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs
// (default ~/.config), else the XDG_<name>_DIR variable. Only absolute values
// and "$HOME/..." count; "" when there is none.
std::string GetXdgUserDirectory(const std::string& name);

// The user's documents folder: the XDG one, else ~/Documents, else the home
// folder. With `create`, a missing XDG folder or ~/Documents is made first.
std::string GetDocumentsFolderPath(bool create);

// The folder shared by all users: $PUBLIC, else the XDG public-share folder,
// else ~/Public. With `create`, a missing one is made first; "" when none
// exists or can be made.
std::string GetPublicFolderPath(bool create);

// $TMPDIR when set and not empty, else the system's temporary folder.
std::string GetTempFolderPath();

}  // namespace Kel::Sys
