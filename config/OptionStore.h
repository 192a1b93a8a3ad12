// OptionStore.h: option keys ("web.update.url") that override built-in defaults.
//
// Every reader passes its own default and asks whether the key is present; the
// store only ever overrides. It is filled at start-up from override strings
// ("key=value", or a bare "key" meaning 1) and is only read afterwards, from
// any thread, without a lock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "config/AppEnvironment.h"

// Type codes of OptionStore::Get and Set.
inline constexpr uint32_t kOptionTypeBool = 0;    // bool
inline constexpr uint32_t kOptionTypeInt = 1;     // int32_t
inline constexpr uint32_t kOptionTypeString = 5;  // std::string

class OptionStore {
 public:
  OptionStore();
  ~OptionStore();
  OptionStore(const OptionStore&) = delete;
  OptionStore& operator=(const OptionStore&) = delete;

  // True when the key was found and its text converts to the type; `value`
  // points at a variable of the type and is left alone otherwise. The override
  // tree is searched first, then the listed trees in order.
  bool Get(const char* key, uint32_t type, void* value) const;
  // Stores the value in the override tree, replacing any value there. A key
  // with an empty part ("", ".a", "a..b", "a.") is ignored.
  void Set(const char* key, uint32_t type, const void* value);

  // Adds a tree searched after the override tree and the trees added before.
  void AddTree(std::unique_ptr<boost::property_tree::ptree> tree);

 private:
  std::list<std::unique_ptr<boost::property_tree::ptree>> trees_;
  std::unique_ptr<boost::property_tree::ptree> overrides_;
};

// The process-wide store belongs to the application environment, which
// declares GetOptionStore() and ReplaceOptionStore().

// `out` = the default, then the key's text when it is present.
void GetOptionString(std::string& out, const char* key, const std::string& defaultValue);
// The same for the other types, on the process-wide store.
bool GetOptionBool(const char* key, bool defaultValue);
int32_t GetOptionInt(const char* key, int32_t defaultValue);

// Applies override strings to the process-wide store, in order: the text before
// the first "=" is the key and the rest the text value; a string without "="
// stores the integer 1 under the whole string.
void ApplyOptionOverrides(const std::vector<std::string>& list);
