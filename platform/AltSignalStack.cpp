// AltSignalStack.cpp
#include "platform/AltSignalStack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cerrno>

#include "platform/LastError.h"

namespace Kel::Sys {
namespace {

constexpr std::size_t kGuard = 4096;

// Owns the mapping of the thread's stack; below the stack an inaccessible page
// turns an overflow of the handler itself into a fault instead of damage.
struct ThreadSignalStack {
  void* mapping = nullptr;

  ~ThreadSignalStack() {
    if (mapping == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mapping, kAltSignalStackSize + kGuard);
  }
};

thread_local ThreadSignalStack t_stack;

}  // namespace

bool EnsureAltSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return true;
  void* mapping = mmap(nullptr, kAltSignalStackSize + kGuard, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  mprotect(mapping, kGuard, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + kGuard;
  stack.ss_size = kAltSignalStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    const int err = errno;
    munmap(mapping, kAltSignalStackSize + kGuard);
    SetLastErrorFromErrno(err);
    return false;
  }
  t_stack.mapping = mapping;
  return true;
}

}  // namespace Kel::Sys
