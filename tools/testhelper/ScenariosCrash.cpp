// ScenariosCrash.cpp: crashes with the crash handler installed by InitProcess.
// Run with a temporary installation root as the working directory; the crash
// files land in "out/crashes/" there.
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include <boost/program_options/options_description.hpp>

#include "config/AppEnvironment.h"
#include "config/CrashHandler.h"
#include "config/ProcessStartup.h"
#include "core/FatalStop.h"
#include "core/KelThread.h"
#include "core/NotificationScope.h"
#include "core/ThreadScope.h"
#include "tools/testhelper/Scenario.h"

namespace {

// Waits (bounded) until the one child program has ended, without reaping it.
void WaitForChildToEnd() {
  const std::string pid = std::to_string(::getpid());
  std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
  std::string child;
  if (!(children >> child)) return;
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + child + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || line.compare(close, 3, ") Z") == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// InitProcess as the launcher calls it; when the external crash-handler
// program is in place, waits (bounded) until it has opened the link, which it
// shows by unlinking the shared block's name.
// Prints "pid=<pid>" first.
void StartProcess() {
  std::printf("pid=%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  boost::program_options::options_description none;
  InitProcess(kInitFromCurrentDirectory, none);
  if (const char* folder = std::getenv("KEL_TEST_NOTIFICATION_FOLDER"))
    Kel::CrashHandler::SetNotificationFolder(folder);
  // The user-data folder as the application folders would record it later.
  if (const char* folder = std::getenv("KEL_TEST_USER_DATA_FOLDER")) SetUserDataFolder(folder);
  if (::access("bin32/QuorvaneCrashHandler.exe", X_OK) != 0) return;
  const std::string block =
      "/dev/shm/" + GetProgramName() + std::to_string(::getpid()) + "Crash";
  for (int i = 0; i < 500 && ::access(block.c_str(), F_OK) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const char* mode = std::getenv("KEL_CRASH_HANDLER_MODE");
  if (mode != nullptr && std::string(mode) == "exit-now") WaitForChildToEnd();
}

// A write to an unmapped page near 0 (not null itself, which the undefined-
// behaviour checks would stop first).
[[gnu::noinline]] void CrashHereSegv() {
  volatile uintptr_t address = 64;
  *reinterpret_cast<volatile int*>(address) = 1;
}

[[gnu::noinline]] void FatalStopHere(const std::string& text) { KEL_FATAL_STOP(text); }

[[gnu::noinline]] void AbortHere() { std::abort(); }

// Ends only by running out of stack (the limit keeps the compiler from
// calling it endless).
[[gnu::noinline]] int OverflowTheStack(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return OverflowTheStack(depth + 1) + frame[0];
}

[[gnu::noinline]] void CrashHereIll() { __builtin_trap(); }

[[gnu::noinline]] void CrashHereFpe() {
#if defined(__x86_64__)
  // An integer division by zero in machine code (in C++ the undefined-
  // behaviour checks would stop it first).
  asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\txorl %%edx, %%edx\n\tdivl %%ecx"
               :
               :
               : "eax", "ecx", "edx");
#else
  raise(SIGFPE);
#endif
}

// Touches a mapped page beyond the end of an empty file.
[[gnu::noinline]] void CrashHereBus() {
  FILE* file = std::tmpfile();
  if (file == nullptr) return;
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(file), 0);
  if (page == MAP_FAILED) return;
  *static_cast<volatile char*>(page) = 1;
}

}  // namespace

// crash_signal <ill|fpe|bus>: an illegal instruction, an integer division by
// zero, or a bus error.
KEL_SCENARIO(crash_signal) {
  StartProcess();
  const std::string kind = args.empty() ? std::string() : args[0];
  if (kind == "ill") CrashHereIll();
  if (kind == "fpe") CrashHereFpe();
  if (kind == "bus") CrashHereBus();
  return 2;
}

// crash_segv: a write through a null pointer.
KEL_SCENARIO(crash_segv) {
  StartProcess();
  CrashHereSegv();
  return 2;
}

// crash_segv_replaced: another part of the process puts the default action
// in place of the crash handler for SIGSEGV; the guard is switched off and on
// again (printing "guard=<0|1>"), then a write through a null pointer.
KEL_SCENARIO(crash_segv_replaced) {
  StartProcess();
  std::signal(SIGSEGV, SIG_DFL);
  const bool already = GuardUnhandledExceptionFilter(true);  // on since the start: nothing to do
  GuardUnhandledExceptionFilter(false);
  const bool on = GuardUnhandledExceptionFilter(true);
  std::printf("guard=%d\n", already && on ? 1 : 0);
  std::fflush(stdout);
  CrashHereSegv();
  return 2;
}

// crash_fatal <text> [corrupt]: a fatal stop; with "corrupt" the corrupt-data
// flag is set first.
KEL_SCENARIO(crash_fatal) {
  StartProcess();
  if (args.size() > 1 && args[1] == "corrupt") SetCrashFlags(kCrashFlagCorruptData);
  FatalStopHere(args.empty() ? std::string() : args[0]);
  return 2;
}

// crash_abort: abort(), which the terminate handlers turn into a fatal stop.
KEL_SCENARIO(crash_abort) {
  StartProcess();
  AbortHere();
  return 2;
}

// crash_stack_overflow [thread]: endless recursion on the main thread or on a
// KelThread.
KEL_SCENARIO(crash_stack_overflow) {
  StartProcess();
  if (!args.empty() && args[0] == "thread") {
    KelThread thread([] { OverflowTheStack(0); }, "Overflow", 1, true);
    thread.Resume();
    thread.Join();
    return 2;
  }
  return OverflowTheStack(0) == 0 ? 2 : 3;
}

// crash_two_threads: two KelThreads crash at the same moment.
KEL_SCENARIO(crash_two_threads) {
  StartProcess();
  std::atomic<int> ready{0};
  auto body = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    CrashHereSegv();
  };
  KelThread first(body, "CrashFirst", 1, true);
  KelThread second(body, "CrashSecond", 1, true);
  first.Resume();
  second.Resume();
  first.Join();
  second.Join();
  return 2;
}

// crash_in_handler: the crashing thread's scope lies in memory that is gone,
// so the handler itself faults when it reads the scope's name.
KEL_SCENARIO(crash_in_handler) {
  StartProcess();
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 3;
  new (page) Kel::ThreadScope("a scope name longer than any short-string buffer", 0);
  ::munmap(page, 4096);
  CrashHereSegv();
  return 2;
}

// crash_files_folder: prints the crashes folder after start-up.
KEL_SCENARIO(crash_files_folder) {
  StartProcess();
  std::printf("%s\n", Kel::CrashHandler::GetCrashesFolder().c_str());
  ShutdownProcess();
  return 0;
}

// crash_shutdown: start-up and clean-up without a crash.
KEL_SCENARIO(crash_shutdown) {
  StartProcess();
  ShutdownProcess();
  return 0;
}
