// ThreadScope.cpp: the per-thread scope record, a chain through thread-local storage.
#include "core/ThreadScope.h"

namespace Kel {
namespace {

thread_local ThreadScope* t_scope = nullptr;

}  // namespace

ThreadScope::ThreadScope(const std::string& name, uint32_t flags)
    : name_(name), flags_(flags), outer_(t_scope) {
  t_scope = this;
}

ThreadScope::~ThreadScope() { t_scope = outer_; }

std::string_view ThreadScope::GetName() {
  return t_scope == nullptr ? std::string_view() : std::string_view(t_scope->name_);
}

uint32_t ThreadScope::GetFlags() { return t_scope == nullptr ? 0 : t_scope->flags_; }

}  // namespace Kel
