// CrashHandler.h: the process's crash handler and its crash files.
//
// Installed once during start-up (InitProcess), before the command line is
// read, and active until the process ends. A fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) or the trap of a fatal stop (SIGTRAP; abort and std::terminate
// reach one through the terminate handlers) becomes:
//  - a crash log "<base>.log" (key=value lines under "[ExceptionInfo]");
//  - a dump "<base>.dmp", an ELF core file that gdb loads with the program,
//    written by the process itself unless the external crash-handler program
//    "bin32/QuorvaneCrashHandler.exe" took the crash over;
//  - the end of the process by the same signal (no system core file).
// <base> is the crashes folder plus the program name, so a new crash replaces
// the files of the previous one. The handler runs on the thread's signal
// stack (platform/AltSignalStack.h) and allocates nothing: every text it
// needs was prepared at installation, or is built in fixed buffers.
//
// The external program is started with "<program name> <pid>" and linked by
// the shared memory object "/<program name><pid>Crash" (268 bytes: the base
// name, NUL-terminated in 260 bytes; the crashing thread's id, u32; the low
// 32 bits of the crash record's address, u32; little-endian) and the
// semaphore "/<program name><pid>Trigger", which the handler posts. The
// program unlinks both names once it has opened them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <signal.h>
#include <ucontext.h>

// Installs the signal handlers, gives the calling thread a signal stack,
// prepares the crash log's fixed facts and starts the external program.
// Call once, on the main thread, after InitAppEnvironment.
void InstallCrashHandler();

// The guard over the crash handler's signal handlers. Asking for the state it
// is in returns true at once. Switching it on puts the crash handler back for
// every crash signal whose handler another part of the process replaced
// (handlers cannot be kept from being replaced, only restored); the state
// changes only when that succeeded. Switching it off only records the state.
bool GuardUnhandledExceptionFilter(bool on);

namespace Kel::CrashHandler {

// What a crash hands to the writers: the signal and its details.
struct CrashPointers {
  int signal = 0;
  siginfo_t* info = nullptr;
  ucontext_t* context = nullptr;
};

// The signal handler itself (SA_SIGINFO form).
void UnhandledExceptionFilter(int signal, siginfo_t* info, void* context);

// The user-data folder, or "out/" while it is unknown, followed by "crashes/".
std::string GetCrashesFolder();

// The files of the crashes folder that match `pattern` (case ignored, names
// lower-case, no subfolders).
std::vector<std::string> ListCrashFiles(const std::string& pattern);

// Writes the dump of the calling process to `path`; without pointers the
// caller's own registers are used. True when the file was written.
bool WriteMiniDump(const CrashPointers* pointers, const char* path);

// Installs the handler for every crash signal; true when all took it.
bool InstallHandlers();
// Installs it again for each crash signal whose handler is another one now.
bool ReassertHandlers();

// Ends the link to the external program (names unlinked, program reaped when
// it has ended); part of the process's final clean-up.
void ShutdownCrashHandler();

// The crash-code of a signal in the numbering of stored crash logs
// (c0000005 access violation, 80000003 breakpoint, ...).
uint32_t ExceptionCodeOf(int signal, int code, bool stackOverflow);

// Test-only: the wait for the external program after the trigger, in ms.
void SetExternalWaitForTesting(uint32_t ms);

}  // namespace Kel::CrashHandler

// Reads "key=value" lines into `out` (a later line wins, the value is what
// follows the first "="); lines without "=" are skipped and one trailing CR
// is dropped from each line. A missing or unreadable file (not a regular
// file, or over 16 MB) leaves `out` unchanged; an unreadable one is named on
// the error output.
void ReadKeyValueFile(const std::string& path, std::map<std::string, std::string>& out);
