// CoreFile.h: an ELF core file of a process, written without allocating.
//
// The file loads in a debugger like a core the kernel writes (`gdb prog core`
// shows the symbolised stack): notes with the threads' registers, the process
// name, the auxiliary vector (needed to relocate a position-independent
// program) and the mapped files; load segments with the stacks and the
// writable data of the mapped files, not the heap. Everything is read from
// /proc and written with plain system calls into fixed buffers, so a signal
// handler may call it; only one caller at a time, since the buffers are shared.
// The writer can describe its own process (memory read in place) or a stopped
// process it has ptrace-attached (memory read through /proc/<pid>/mem).
// Supported on x86-64; elsewhere every call fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include <signal.h>
#include <sys/types.h>
#include <sys/user.h>
#include <ucontext.h>

namespace Kel::Sys {

struct CoreThread {
  uint32_t threadId = 0;
#if defined(__x86_64__)
  user_regs_struct regs{};
  user_fpregs_struct fpregs{};
#endif
  bool hasFpregs = false;
};

struct CoreRequest {
  pid_t pid = 0;           // the process described; 0 = this process
  int memFd = -1;          // /proc/<pid>/mem of another process; -1 = own memory
  int signal = 0;          // the signal that ended it, 0 for none
  int signalCode = 0;      // si_code
  const CoreThread* threads = nullptr;  // the first is the crashing thread
  size_t threadCount = 0;
  uint64_t sizeLimit = 16u << 20;  // the file's size is kept at or below this
};

// The crashing thread's registers from a signal handler's context. The
// thread-pointer register is the calling thread's, so call it on the thread
// that took the signal. False where the machine is not supported.
bool CoreThreadFromContext(const ucontext_t* context, CoreThread* out);

// The stack pointer and the instruction pointer of a context (0 when unsupported).
uint64_t ContextStackPointer(const ucontext_t* context);
uint64_t ContextInstructionPointer(const ucontext_t* context);

// Writes the core file to `path` (created, or truncated). False, with the last
// error set, when the file cannot be created or written; a file that could
// not be written whole (a full disk) is removed again.
bool WriteCoreFile(const char* path, const CoreRequest& request);

}  // namespace Kel::Sys
