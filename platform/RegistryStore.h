// RegistryStore.h: the registry, kept as one text file per scope.
//
// Files (format in RegistryFile.h):
//   user scope     ${XDG_CONFIG_HOME:-$HOME/.config}/tallisk/registry.ini
//   machine scope  /var/lib/tallisk/registry.ini
//   KEL_REGISTRY_DIR=<dir> puts both in <dir>/user.ini and <dir>/machine.ini.
//
// Reads take no lock: every write replaces the whole file by rename, so a
// reader sees the complete old or the complete new file. A missing, unreadable
// or oversized file reads as an empty store.
//
// Every write is one read-modify-write under an exclusive flock on
// "<file>.lock" (shared with other processes and with scripts using flock(1)):
// read the current file, change one thing, write "<file>.tmp-XXXXXX", fsync,
// rename over the file, fsync the folder. So two processes writing different
// values lose neither, and a writer killed at any point leaves the old or the
// new file. A file with unreadable lines is kept as "<file>.bak" before its
// first rewrite.
//
// Failures return false and set the last error (2 for a missing key or value).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RegistryFile.h"

namespace Kel::Sys {

enum class RegistryRoot : uint32_t { CurrentUser = 0, LocalMachine = 1 };

class RegistryStore {
 public:
  // Limits as the system registry has them.
  static constexpr size_t kMaxValueNameLength = 16383;
  static constexpr size_t kMaxKeyNameLength = 255;
  static constexpr size_t kMaxFileSize = 16u << 20;

  static bool KeyExists(RegistryRoot root, const std::string& key);
  // The value's type and bytes.
  static bool QueryValue(RegistryRoot root, const std::string& key, const std::string& name,
                         RegistryValue& out);
  // Creates the key (and so its parents); an existing key is left as it is.
  static bool CreateKey(RegistryRoot root, const std::string& key);
  static bool SetValue(RegistryRoot root, const std::string& key, const std::string& name,
                       uint32_t type, const std::string& data);
  // The key's value names in their stored order; fails (error 2) when the key
  // does not exist.
  static bool EnumValueNames(RegistryRoot root, const std::string& key,
                             std::vector<std::string>& names);

  // The data file of a scope ("" when no place can be found for it).
  static std::string FilePath(RegistryRoot root);

  // Test-only: fixed files for both scopes; empty texts restore the default.
  static void SetFilesForTesting(const std::string& user, const std::string& machine);

  // Test-only: called at points of a write, so a test can stop the process there.
  enum class WriteStage { TempPartlyWritten, TempSynced, Renamed };
  using WriteHook = void (*)(WriteStage stage);
  static void SetWriteHookForTesting(WriteHook hook);
};

}  // namespace Kel::Sys
