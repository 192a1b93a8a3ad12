// ThreadScope.h: a per-thread record (name and flags) that the crash log reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Kel {

class ThreadScope {
 public:
  // Makes this the calling thread's scope until it is destroyed, on the same
  // thread; an enclosing scope comes back then.
  ThreadScope(const std::string& name, uint32_t flags);
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

  // The calling thread's scope name ("" without a scope) and flags (0 without
  // one). Neither allocates, so the crash handler may call them.
  static std::string_view GetName();
  static uint32_t GetFlags();

 private:
  std::string name_;
  uint32_t flags_;
  ThreadScope* outer_;
};

}  // namespace Kel
