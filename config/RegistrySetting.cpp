// RegistrySetting.cpp: typed reads and writes of registry settings.
#include "config/RegistrySetting.h"

#include "config/KelRegistryHandler.h"
#include "config/ServerEnvironment.h"
#include "core/Exception.h"

namespace {

// Scope 2 reaches the handler as 0 (current user), and the callers do the machine-hive fallback
// themselves: 2 becomes 0, while 1 and 0 pass unchanged.
uint32_t HandlerFlag(uint32_t scope) { return scope == kScopeUserThenMachine ? 0 : scope; }

}  // namespace

std::string MakeRegistryKeyPath(const std::string& section) {
  const std::string site = GetSiteName();
  std::string path = "SOFTWARE\\Tallisk\\";
  // An empty site name puts the fixed default name in its place.
  path += site.empty() ? std::string("Quorvane Vuzizura") : site;
  // For example, section "Connection" appends "\Connection", while an empty section leaves the
  // product key itself.
  if (!section.empty()) path += "\\" + section;
  return path;
}

DWORD GetRegistryDword(const std::string& section, const std::string& key,
                       const uint32_t* defaultValue, uint32_t scope) {
  KelRegistryHandler handler(MakeRegistryKeyPath(section), HandlerFlag(scope));
  // value stays 0 unless GetDWORD fills it; only the return value decides whether the read
  // succeeded.
  uint32_t value = 0;
  if (handler.GetDWORD(key, &value)) return value;
  if (scope == kScopeUserThenMachine) {
    // With scope 2, a user value that is missing or unreadable repeats the read in the machine
    // hive, and the default comes only from that second read.
    return GetRegistryDword(section, key, defaultValue, kScopeMachine);
  }
  return *defaultValue;
}

bool GetRegistryBool(const std::string& section, const std::string& key, const bool* defaultValue,
                     uint32_t scope) {
  const uint32_t numericDefault = *defaultValue ? 1 : 0;
  // The number is read as signed, so a stored 0xFFFFFFFF becomes -1 and gives false, while 2 gives
  // true.
  return static_cast<int32_t>(GetRegistryDword(section, key, &numericDefault, scope)) > 0;
}

std::string GetRegistryString(const std::string& section, const std::string& key,
                              const std::string* defaultValue, uint32_t scope) {
  KelRegistryHandler handler(MakeRegistryKeyPath(section), HandlerFlag(scope));
  std::string value;
  // The string read follows the same user-then-machine rule as the DWORD read.
  if (handler.GetString(key, value)) return value;
  if (scope == kScopeUserThenMachine) {
    return GetRegistryString(section, key, defaultValue, kScopeMachine);
  }
  return *defaultValue;
}

void SetRegistryDword(const std::string& section, const std::string& key, const uint32_t* value,
                      uint32_t scope) {
  KelRegistryHandler handler(MakeRegistryKeyPath(section), HandlerFlag(scope));
  // The write uses the mapped scope, so a scope-2 write lands in the current-user hive only.
  if (!handler.SetDWORD(key, value)) throw Kel::Exception("");
}

void SetRegistryBool(const std::string& section, const std::string& key, const bool* value,
                     uint32_t scope) {
  // true is written as 1 and false as 0, which GetRegistryBool reads back as the same flag.
  const uint32_t number = *value ? 1 : 0;
  SetRegistryDword(section, key, &number, scope);
}

void SetRegistryString(const std::string& section, const std::string& key,
                       const std::string& value, uint32_t scope) {
  KelRegistryHandler handler(MakeRegistryKeyPath(section), HandlerFlag(scope));
  if (!handler.SetString(key, value)) throw Kel::Exception("");
}

// The handler opens only the section's key, so the value name plays no part.
bool RegistryKeyExists(const std::string& section, const std::string& /*key*/, uint32_t scope) {
  return KelRegistryHandler(MakeRegistryKeyPath(section), HandlerFlag(scope)).KeyExists();
}

void GetRegistryValueNames(std::vector<std::string>& out, const std::string& section,
                           uint32_t scope) {
  // A temporary handler lists the names; by the header's contract, a failure throws rather than
  // leaving `out` empty.
  out = KelRegistryHandler(MakeRegistryKeyPath(section), HandlerFlag(scope)).EnumValueNames();
}

DWORD GetRegistryDword(const RegistrySetting<DWORD>& setting) {
  // The declaration's own default is passed by address and lives as long as the declaration.
  return GetRegistryDword(setting.section, setting.key, &setting.defaultValue, setting.scope);
}

bool GetRegistryBool(const RegistrySetting<bool>& setting) {
  return GetRegistryBool(setting.section, setting.key, &setting.defaultValue, setting.scope);
}

std::string GetRegistryString(const RegistrySetting<std::string>& setting) {
  return GetRegistryString(setting.section, setting.key, &setting.defaultValue, setting.scope);
}

void SetRegistryDword(const RegistrySetting<DWORD>& setting, DWORD value) {
  SetRegistryDword(setting.section, setting.key, &value, setting.scope);
}

void SetRegistryBool(const RegistrySetting<bool>& setting, bool value) {
  SetRegistryBool(setting.section, setting.key, &value, setting.scope);
}

void SetRegistryString(const RegistrySetting<std::string>& setting, const std::string& value) {
  SetRegistryString(setting.section, setting.key, value, setting.scope);
}
