// RegistrySetting.h: persistent settings below the product key, typed.
//
// Reads never fail: a missing or unreadable value gives the default. Writes
// throw Kel::Exception("") when they cannot be made. Scope 0 is the current
// user, 1 the local machine, 2 the current user then the local machine (for
// reads; a scope-2 write goes to the current user).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <vector>

using DWORD = uint32_t;

inline constexpr uint32_t kScopeUser = 0;
inline constexpr uint32_t kScopeMachine = 1;
inline constexpr uint32_t kScopeUserThenMachine = 2;

template <typename T>
struct RegistrySetting {
  std::string section;  // below the product key; empty = the product key itself
  std::string key;      // value name
  uint32_t scope;
  T defaultValue;

  // The text of a text setting, with the declared or the caller's default.
  void GetString(std::string& out) const
    requires std::same_as<T, std::string>;
  void GetString(std::string& out, const std::string& callerDefault) const
    requires std::same_as<T, std::string>;
};

// "SOFTWARE\Tallisk\" + (the site name, or "Quorvane Vuzizura") + ("\" + section).
std::string MakeRegistryKeyPath(const std::string& section);

DWORD GetRegistryDword(const std::string& section, const std::string& key,
                       const uint32_t* defaultValue, uint32_t scope);
// True only when the stored number, as a signed 32-bit value, is above 0.
bool GetRegistryBool(const std::string& section, const std::string& key, const bool* defaultValue,
                     uint32_t scope);
std::string GetRegistryString(const std::string& section, const std::string& key,
                              const std::string* defaultValue, uint32_t scope);

void SetRegistryDword(const std::string& section, const std::string& key, const uint32_t* value,
                      uint32_t scope);
void SetRegistryBool(const std::string& section, const std::string& key, const bool* value,
                     uint32_t scope);
void SetRegistryString(const std::string& section, const std::string& key,
                       const std::string& value, uint32_t scope);

// Whether the section's key exists; the value name is not looked at. Scope 2
// looks at the current user only.
bool RegistryKeyExists(const std::string& section, const std::string& key, uint32_t scope);
// Names of all values of the section; throws Kel::Exception("") when the key
// does not exist or cannot be listed.
void GetRegistryValueNames(std::vector<std::string>& out, const std::string& section,
                           uint32_t scope);

// The same, taking the fields from a declaration.
DWORD GetRegistryDword(const RegistrySetting<DWORD>& setting);
bool GetRegistryBool(const RegistrySetting<bool>& setting);
std::string GetRegistryString(const RegistrySetting<std::string>& setting);
void SetRegistryDword(const RegistrySetting<DWORD>& setting, DWORD value);
void SetRegistryBool(const RegistrySetting<bool>& setting, bool value);
void SetRegistryString(const RegistrySetting<std::string>& setting, const std::string& value);
template <typename T>
bool RegistryKeyExists(const RegistrySetting<T>& setting) {
  return RegistryKeyExists(setting.section, setting.key, setting.scope);
}

template <typename T>
void RegistrySetting<T>::GetString(std::string& out) const
  requires std::same_as<T, std::string>
{
  out = GetRegistryString(section, key, &defaultValue, scope);
}

template <typename T>
void RegistrySetting<T>::GetString(std::string& out, const std::string& callerDefault) const
  requires std::same_as<T, std::string>
{
  out = GetRegistryString(section, key, &callerDefault, scope);
}
