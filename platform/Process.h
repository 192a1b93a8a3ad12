// Process.h: starting helper programs and waiting for processes.
//
// A program is started from an argument vector (never through a shell) in a
// session of its own, with stdin on /dev/null, every descriptor from 3 up
// closed and the default signal mask; so it outlives us and inherits no lock
// or socket. A child started here must be waited for with WaitForChild, which
// reaps it. Failures set the last error and return a failure value.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Kel::Sys {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// argv[0] is `program`; `args` follow. Returns the process id, or -1.
pid_t StartProcess(const std::string& program, const std::vector<std::string>& args);
// The same with the child's stdin on `stdinFd` (our copy stays open).
pid_t StartProcess(const std::string& program, const std::vector<std::string>& args, int stdinFd);

enum class ChildWait { Ended, TimedOut, Failed };
// Waits up to `timeoutMs` for a child of this process. When it ended it is
// reaped and *exitCode is its exit status, or 1 when it did not exit normally
// (killed by a signal).
ChildWait WaitForChild(pid_t pid, uint32_t timeoutMs, uint32_t* exitCode);

// Waits up to `timeoutMs` for any process, a child or not. True when it ended
// within the time; false on time-out, on failure and when no such process
// exists (already gone). A child that ended is not reaped here.
bool WaitForProcessEnd(pid_t pid, uint32_t timeoutMs);

// The absolute path of `name` in a folder of PATH (or the usual system
// folders when PATH is unset) where it is executable; "" when none.
std::string FindProgram(const std::string& name);

}  // namespace Kel::Sys
