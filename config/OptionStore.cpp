// OptionStore.cpp: option trees and the override list.
#include "config/OptionStore.h"

#include <string_view>

#include <boost/property_tree/ptree.hpp>

namespace {

using Tree = boost::property_tree::ptree;

// The dot separates levels, so "web.update.url" names the node url under update under web.
Tree::path_type MakePath(const char* key) { return Tree::path_type(key, '.'); }

// The tree cannot hold a key with an empty part ("", ".a", "a..b", "a."):
// storing one is an assertion failure inside it.
bool IsStorableKey(const char* key) {
  const std::string_view text(key);
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  return text.find("..") == std::string_view::npos;
}

// Text that does not convert counts as absent.
bool ReadNode(const Tree& node, uint32_t type, void* value) {
  // put stores every type as text, so a node is always converted back from its text here, whatever
  // type it was written with.
  switch (type) {
    case kOptionTypeBool:
      if (auto v = node.get_value_optional<bool>()) {
        *static_cast<bool*>(value) = *v;
        return true;
      }
      return false;
    case kOptionTypeInt:
      if (auto v = node.get_value_optional<int32_t>()) {
        *static_cast<int32_t*>(value) = *v;
        return true;
      }
      return false;
    case kOptionTypeString:
      *static_cast<std::string*>(value) = node.data();
      return true;
    default:
      return false;
  }
}

}  // namespace

OptionStore::OptionStore() : overrides_(std::make_unique<Tree>()) {}

OptionStore::~OptionStore() = default;

bool OptionStore::Get(const char* key, uint32_t type, void* value) const {
  const auto path = MakePath(key);
  // The first tree that holds the key decides, even when its text fails to convert; later trees
  // are not consulted then.
  if (auto node = overrides_->get_child_optional(path)) return ReadNode(*node, type, value);
  for (const auto& tree : trees_) {
    if (auto node = tree->get_child_optional(path)) return ReadNode(*node, type, value);
  }
  return false;
}

void OptionStore::Set(const char* key, uint32_t type, const void* value) {
  // For example, the override "a..b=1" is dropped here before it can reach put.
  if (!IsStorableKey(key)) return;
  const auto path = MakePath(key);
  switch (type) {
    case kOptionTypeBool:
      // put replaces the value of an existing node and creates any missing parent nodes.
      overrides_->put(path, *static_cast<const bool*>(value));
      break;
    case kOptionTypeInt:
      overrides_->put(path, *static_cast<const int32_t*>(value));
      break;
    case kOptionTypeString:
      overrides_->put(path, *static_cast<const std::string*>(value));
      break;
    default:
      break;
  }
}

void OptionStore::AddTree(std::unique_ptr<Tree> tree) { trees_.push_back(std::move(tree)); }

void GetOptionString(std::string& out, const char* key, const std::string& defaultValue) {
  out = defaultValue;
  // The return value of Get is ignored; when the key is absent or does not convert, `out` keeps
  // the default assigned above.
  GetOptionStore()->Get(key, kOptionTypeString, &out);
}

bool GetOptionBool(const char* key, bool defaultValue) {
  bool value = defaultValue;
  GetOptionStore()->Get(key, kOptionTypeBool, &value);
  return value;
}

int32_t GetOptionInt(const char* key, int32_t defaultValue) {
  int32_t value = defaultValue;
  GetOptionStore()->Get(key, kOptionTypeInt, &value);
  return value;
}

void ApplyOptionOverrides(const std::vector<std::string>& list) {
  OptionStore* store = GetOptionStore();
  for (const auto& entry : list) {
    // Only the first "=" splits the entry. "k=a=b" stores the text "a=b" under "k", and "k="
    // stores the empty text.
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      const std::string key = entry.substr(0, eq);
      const std::string value = entry.substr(eq + 1);
      store->Set(key.c_str(), kOptionTypeString, &value);
    } else {
      const int32_t one = 1;
      // The integer 1 is stored as the text "1", so the key can also be read as text.
      store->Set(entry.c_str(), kOptionTypeInt, &one);
    }
  }
}
