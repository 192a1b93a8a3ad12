// AltSignalStack.h: a signal stack of the calling thread's own.
//
// A crash handler installed with SA_ONSTACK runs on it, so a thread that
// overflowed its stack still gets its crash reported. Every thread that may
// crash needs one: KelThread gives one to each thread it starts, the crash
// handler's installation to the thread that installs it. A thread started
// otherwise calls EnsureAltSignalStack() itself.
#pragma once

#include <cstddef>

namespace Kel::Sys {

inline constexpr std::size_t kAltSignalStackSize = 128 * 1024;

// Gives the calling thread a signal stack unless it has one already (its own
// or one set up by someone else). The stack is released when the thread ends.
// False, with the last error set, when none could be made.
bool EnsureAltSignalStack();

}  // namespace Kel::Sys
