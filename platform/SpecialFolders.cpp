// SpecialFolders.cpp: XDG user folders read the way xdg-user-dir reads them.
#include "platform/SpecialFolders.h"

#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace Kel::Sys {
namespace {

// "user-dirs.dirs" names a handful of folders.
constexpr uint64_t kMaxUserDirsFileSize = 64u << 10;

// A lone "/" is kept because of the size check: "/" stays "/" while "/home/u//" becomes "/home/u".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A value of user-dirs.dirs or of the environment: "$HOME/x", "$HOME" or an
// absolute path, optionally in double quotes; "" for anything else.
std::string ExpandUserDirValue(std::string value, const std::string& home) {
  // Quotes are removed only when both ends have one; a single leading quote makes the value
  // neither "$HOME" nor absolute, so it yields "".
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  // rfind at 0 is a prefix test; the 5 characters of "$HOME" are replaced, so "$HOME/Docs" with
  // home "/home/u" gives "/home/u/Docs", while "$HOMEX" matches nothing and yields "".
  if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
    if (home.empty()) return {};
    out = home + value.substr(5);
  } else if (!value.empty() && value[0] == '/') {
    out = value;
  } else {
    return {};
  }
  // The file escapes '"', '\' and '$' with a backslash.
  std::string unescaped;
  for (size_t i = 0; i < out.size(); ++i) {
    // A backslash drops out and the next character is kept as is, so "\$" gives "$"; a backslash
    // in the last place stays.
    if (out[i] == '\\' && i + 1 < out.size()) ++i;
    unescaped += out[i];
  }
  return StripTrailingSlashes(unescaped);
}

// An existing folder, or one made now when `create`; "" otherwise.
std::string UsableFolder(const std::string& path, bool create) {
  if (path.empty()) return {};
  if (IsDirectory(path)) return path;
  if (create && CreateDirectories(path)) return path;
  return {};
}

}  // namespace

// Unset and set-to-empty differ here: only an unset variable gives false and sets the last error.
bool GetEnvironmentVariable(const std::string& name, std::string* value) {
  const char* raw = ::getenv(name.c_str());
  if (raw == nullptr) {
    SetLastError(kErrorEnvVarNotFound);
    return false;
  }
  *value = raw;
  return true;
}

std::string GetHomeFolder() {
  std::string home;
  // An empty HOME counts as unset and falls through to the password database.
  if (GetEnvironmentVariable("HOME", &home) && !home.empty()) return StripTrailingSlashes(home);
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // An entry that does not fit the 16 KiB buffer makes getpwuid_r fail, and "" is returned; a
  // relative home directory is refused too.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return StripTrailingSlashes(found->pw_dir);
  }
  return {};
}

std::string GetXdgUserDirectory(const std::string& name) {
  const std::string home = GetHomeFolder();
  const std::string key = "XDG_" + name + "_DIR";
  std::string configHome;
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config; with no home either,
  // the file is not read at all.
  if (!GetEnvironmentVariable("XDG_CONFIG_HOME", &configHome) || configHome.empty() ||
      configHome[0] != '/') {
    configHome = home.empty() ? std::string() : home + "/.config";
  }
  // The file is shell assignments: the last one for the key wins, and it
  // overrides the environment.
  std::string fromFile;
  bool inFile = false;
  if (!configHome.empty()) {
    std::string text;
    const std::string dirsFile = configHome + "/user-dirs.dirs";
    const bool read = ReadWholeFile(dirsFile, &text, kMaxUserDirsFileSize);
    // Taken at once, before any other call can overwrite it.
    const uint32_t error = GetLastError();
    // A missing file is normal and silent; any other failure is reported, and since read is false
    // the environment decides.
    if (!read && error != kErrorFileNotFound && error != kErrorPathNotFound) {
      ReportUnreadableFile(dirsFile, error, kMaxUserDirsFileSize,
                           "the folders named in it are taken from the environment");
    }
    if (read) {
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line.erase(0, first);
        // The key must be followed directly by "=", so "XDG_DOCUMENTS_DIR =" or
        // "XDG_DOCUMENTS_DIRX=" do not match.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        fromFile = ExpandUserDirValue(value, home);
        // The loop keeps going, so a later line for the key replaces an earlier one; a value that
        // expands to "" still sets inFile.
        inFile = true;
      }
    }
  }
  // A matching line with an unusable value returns "" here without consulting the environment
  // variable.
  if (inFile) return fromFile;
  std::string fromEnvironment;
  if (GetEnvironmentVariable(key, &fromEnvironment)) {
    return ExpandUserDirValue(fromEnvironment, home);
  }
  return {};
}

std::string GetDocumentsFolderPath(bool create) {
  if (std::string xdg = UsableFolder(GetXdgUserDirectory("DOCUMENTS"), create); !xdg.empty()) {
    return xdg;
  }
  const std::string home = GetHomeFolder();
  if (home.empty()) return {};
  // A home path that does not exist is returned as is, and no Documents folder is created under
  // it.
  if (!IsDirectory(home)) return home;  // nothing is made in a home that is not there
  if (std::string documents = UsableFolder(home + "/Documents", create); !documents.empty()) {
    return documents;
  }
  return home;
}

std::string GetPublicFolderPath(bool create) {
  std::string fromEnvironment;
  // $PUBLIC is returned without checking that it exists and is never created.
  if (GetEnvironmentVariable("PUBLIC", &fromEnvironment) && !fromEnvironment.empty()) {
    return StripTrailingSlashes(fromEnvironment);
  }
  if (std::string xdg = UsableFolder(GetXdgUserDirectory("PUBLICSHARE"), create); !xdg.empty()) {
    return xdg;
  }
  const std::string home = GetHomeFolder();
  // Unlike the documents folder, there is no fallback to the home folder: "" when neither a public
  // folder nor home exists.
  if (home.empty() || !IsDirectory(home)) return {};
  return UsableFolder(home + "/Public", create);
}

std::string GetTempFolderPath() {
  std::string folder;
  // P_tmpdir comes from stdio.h.
  if (!GetEnvironmentVariable("TMPDIR", &folder) || folder.empty()) folder = P_tmpdir;
  return StripTrailingSlashes(folder);
}

}  // namespace Kel::Sys
