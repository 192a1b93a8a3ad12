// Thread.h: system threads: start, join, ids, kernel names and sleeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kel::Sys {

// The system's handle of a thread (a pthread_t).
using ThreadHandle = unsigned long;
using ThreadEntry = void* (*)(void* arg);

// The kernel keeps at most this many bytes of a thread name.
inline constexpr std::size_t kMaxKernelThreadName = 15;

// Starts a thread with the default stack size. False, with the last error
// set, when the system cannot make one.
bool CreateThread(ThreadEntry entry, void* arg, ThreadHandle* handle);
// Waits for a started thread to end and releases it; once per thread.
bool JoinThread(ThreadHandle handle);
// Lets a started thread release itself when it ends.
bool DetachThread(ThreadHandle handle);

ThreadHandle GetCurrentThreadHandle();
// The kernel's id of the calling thread; ids are reused once a thread ends.
uint32_t GetCurrentThreadId();

// The name as the kernel keeps it: cut to 15 bytes, never inside a UTF-8
// sequence.
std::string KernelThreadName(std::string_view name);
// Names a thread of this process for debuggers and process lists.
bool SetThreadName(uint32_t threadId, std::string_view name);

// Sleeps; 0 only yields the processor and kInfinite never returns.
void SleepMilliseconds(uint32_t ms);

// Test-only: while `err` is not 0, CreateThread fails with that error.
void FailThreadCreationForTesting(int err);

}  // namespace Kel::Sys
