// Trap.h: the breakpoint trap that ends a fatal stop.
#pragma once

#include <csignal>

namespace Kel::Sys {

// Raises SIGTRAP at the call site, as a breakpoint instruction does. Without a
// crash handler the default action ends the process.
[[gnu::always_inline]] inline void Trap() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("int3");
#elif defined(__aarch64__)
  asm volatile("brk #0");
#else
  raise(SIGTRAP);
#endif
}

}  // namespace Kel::Sys
