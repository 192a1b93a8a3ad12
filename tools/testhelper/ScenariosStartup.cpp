// ScenariosStartup.cpp: process start-up, abnormal ends, named mutexes and
// machine facts, each in a process of its own.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/FatalStop.h"
#include "core/IsWow64.h"
#include "core/SystemInfo.h"
#include "core/TerminateHandler.h"
#include "platform/CommandLine.h"
#include "platform/LastError.h"
#include "platform/NamedMutex.h"
#include "tools/testhelper/Scenario.h"
#include "tools/testhelper/TrapReport.h"

namespace {

struct PureBase {
  PureBase() { CallRun(); }
  virtual ~PureBase() = default;
  void CallRun() { Run(); }
  virtual void Run() = 0;
};

struct PureDerived : PureBase {
  void Run() override {}
};

// An exception that leaves a thread ends the process through std::terminate.
void ThrowOutOfThread() {
  std::thread([] { throw std::runtime_error("escapes"); }).join();
}

void PrintFacts(const char* when) {
  std::printf("%s.osName=%s\n", when, SystemInfo::GetOsName().c_str());
  std::printf("%s.osCode=%d\n", when, SystemInfo::GetOsVersionCode());
  std::printf("%s.processors=%u\n", when, SystemInfo::GetProcessorCount());
  std::printf("%s.memoryMB=%llu\n", when,
              static_cast<unsigned long long>(SystemInfo::GetSystemMemoryMB()));
}

}  // namespace

// abnormal_end <terminate|abort|purecall|throw>: an abnormal end with the
// terminate handlers installed and the crash line reported at the trap.
KEL_SCENARIO(abnormal_end) {
  const std::string how = args.empty() ? std::string() : args[0];
  InstallTerminateHandlers();
  Kel::TestHelper::ReportCrashLineAtTrap(true);
  SetCrashInfo("a text left from earlier");
  if (how == "terminate") std::terminate();
  if (how == "abort") std::abort();
  if (how == "purecall") PureDerived object;
  if (how == "throw") ThrowOutOfThread();
  return 2;
}

// print_args: the program's arguments as GetArgs sees them, one per line.
KEL_SCENARIO(print_args) {
  for (const std::string& arg : Kel::Sys::GetArgs()) std::printf("%s\n", arg.c_str());
  return 0;
}

// mutex_folder: the lock folder, or "error=<last error>".
KEL_SCENARIO(mutex_folder) {
  const std::string folder = Kel::Sys::GetNamedMutexFolder();
  if (folder.empty()) {
    std::printf("error=%u\n", Kel::Sys::GetLastError());
  } else {
    std::printf("%s\n", folder.c_str());
  }
  return 0;
}

// hold_mutex <name> <seconds>: takes the named mutex, prints "owned" or
// "exists <error>", holds it for the time given, then ends without releasing.
KEL_SCENARIO(hold_mutex) {
  if (args.size() < 2) return 64;
  const Kel::Sys::MutexHandle handle = Kel::Sys::CreateNamedMutex(args[0]);
  const uint32_t error = Kel::Sys::GetLastError();
  if (handle == Kel::Sys::kInvalidMutexHandle) {
    std::printf("failed %u\n", error);
    return 1;
  }
  if (error == 0) {
    std::printf("owned\n");
  } else {
    std::printf("exists %u\n", error);
  }
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(args[1])));
  return 0;
}

// system_info: a few facts before and after Collect, then the rest.
KEL_SCENARIO(system_info) {
  PrintFacts("before");
  std::printf("vista=%d older=%d\n", SystemInfo::IsVistaOrLater() ? 1 : 0,
              SystemInfo::IsOlderThanVista() ? 1 : 0);
  PrintFacts("after");
  std::printf("wow64=%d\n", IsWow64() ? 1 : 0);
  std::printf("availableMB=%llu\n",
              static_cast<unsigned long long>(SystemInfo::GetAvailableMemoryMB()));
  std::printf("load=%u\n", SystemInfo::GetMemoryLoad());
  std::printf("processor0=%s\n", SystemInfo::GetProcessorName(0).c_str());
  std::printf("processorPastEnd=%s\n",
              SystemInfo::GetProcessorName(SystemInfo::GetProcessorCount()).c_str());
  std::printf("sound=%s\n", SystemInfo::GetSoundCardName().c_str());
  std::printf("directx=%s\n", SystemInfo::GetDirectXVersion().ToString().c_str());
  std::printf("workingSetMB=%llu pid=%d\n",
              static_cast<unsigned long long>(SystemInfo::GetProcessWorkingSetMB()),
              static_cast<int>(::getpid()));
  return 0;
}
