// ScenariosStartup.cpp: process start-up, abnormal ends, named mutexes and
// machine facts, each in a process of its own.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/filesystem/exception.hpp>
#include <boost/program_options.hpp>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/ProcessStartup.h"
#include "config/ServerEnvironment.h"
#include "config/SingleInstance.h"
#include "core/FatalStop.h"
#include "core/FilesAndPaths.h"
#include "core/KelThread.h"
#include "core/IsWow64.h"
#include "core/SystemInfo.h"
#include "core/TerminateHandler.h"
#include "platform/CommandLine.h"
#include "platform/LastError.h"
#include "platform/NamedMutex.h"
#include "platform/Wait.h"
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

// The options the launcher declares, bound to variables as it binds them.
struct LauncherOptions {
  bool quiet = false;
  bool allowMultiple = false;
  std::string publicUsersDir;
  bool afterPatch = false;
  uint32_t waitForParent = 0;
  boost::program_options::options_description description{80, 40};

  LauncherOptions() {
    namespace po = boost::program_options;
    description.add_options()
        ("quiet,q", po::bool_switch(&quiet))
        ("allow-mutiple-instances", po::bool_switch(&allowMultiple))
        ("change-public-users-dir", po::value<std::string>(&publicUsersDir))
        ("after-patch", po::bool_switch(&afterPatch))
        ("wait-for-parent", po::value<uint32_t>(&waitForParent));
  }
};

}  // namespace

// init_process [--program-folder] [options...]: InitProcess as the launcher
// calls it (from the current directory unless --program-folder), then what
// it left behind, one "key=value" per line, then ShutdownProcess.
KEL_SCENARIO(init_process) {
  LauncherOptions options;
  uint32_t flags = kInitFromCurrentDirectory;
  if (!args.empty() && args[0] == "--program-folder") flags = 0;
  InitProcess(flags, options.description);
  std::printf("started=%d\n", IsProcessStarted() ? 1 : 0);
  std::printf("root=%s\n", GetWorkingDirectory(false, false).c_str());
  std::printf("quiet=%d\n", options.quiet ? 1 : 0);
  std::printf("quietStored=%d\n", GetCommandLineVariables().count("quiet") ? 1 : 0);
  std::printf("allow=%d\n", options.allowMultiple ? 1 : 0);
  std::printf("publicDir=%s\n", options.publicUsersDir.c_str());
  std::printf("afterPatch=%d\n", options.afterPatch ? 1 : 0);
  std::printf("waitForParent=%u\n", options.waitForParent);
  std::string url;
  GetOptionString(url, "web.update.url", "(none)");
  std::printf("updateUrl=%s\n", url.c_str());
  std::printf("bareFlag=%d\n", GetOptionInt("bare.flag", 0));
  std::printf("site=%s\n", GetSiteName().c_str());
  std::printf("version=%s\n", GetLoaderVersion().c_str());
  std::printf("mutex=%s\n", BuildInstanceMutexName(true, "").c_str());
  std::printf("mutexNoEnv=%s\n", BuildInstanceMutexName(false, "Quorvane").c_str());
  KelThread* current = KelThread::GetCurrent();
  std::printf("mainThread=%d name=[%s]\n",
              current != nullptr && current == KelThread::GetMainThread() ? 1 : 0,
              current != nullptr ? current->GetName().c_str() : "");
  // A write into a pipe nobody reads fails instead of ending the process.
  int fds[2];
  if (::pipe(fds) == 0) {
    ::close(fds[0]);
    const bool failed = ::write(fds[1], "x", 1) < 0;
    std::printf("brokenPipe=%s\n", failed && errno == EPIPE ? "EPIPE" : "other");
    ::close(fds[1]);
  }
  ShutdownProcess();
  std::printf("shutdown=%d\n", IsProcessStarted() ? 1 : 0);
  return 0;
}

// init_lost_root: the current directory is removed before InitProcess, which
// then cannot make any root current; prints what it threw.
KEL_SCENARIO(init_lost_root) {
  boost::program_options::options_description none;
  const std::string folder = GetWorkingDirectory(false, false);
  if (::rmdir(folder.c_str()) != 0) return 3;
  try {
    InitProcess(kInitFromCurrentDirectory, none);
  } catch (const boost::filesystem::filesystem_error&) {
    std::printf("threw=filesystem_error\n");
    return 0;
  }
  std::printf("threw=nothing\n");
  return 0;
}

// init_misuse <twice|shutdown-first|abort|attach>: start-up misuse, with the
// crash line reported at the trap.
KEL_SCENARIO(init_misuse) {
  const std::string how = args.empty() ? std::string() : args[0];
  boost::program_options::options_description none;
  // Set after InitProcess too, which installs the crash handler over it.
  Kel::TestHelper::ReportCrashLineAtTrap(true);
  if (how == "shutdown-first") ShutdownProcess();
  InitProcess(kInitFromCurrentDirectory, none);
  Kel::TestHelper::ReportCrashLineAtTrap(true);
  SetCrashInfo("a text left from earlier");
  if (how == "twice") InitProcess(kInitFromCurrentDirectory, none);
  if (how == "abort") std::abort();
  if (how == "attach") KelThread::AttachCurrentThread("again", 0);
  return 2;
}

// single_instance <wait 0|1> <name> <timeout ms> <keep 0|1> <env 0|1> <hold s>:
// InitProcess, then AcquireSingleInstance; prints "acquired=<0|1>", then
// stays for the time given.
KEL_SCENARIO(single_instance) {
  if (args.size() < 6) return 64;
  boost::program_options::options_description none;
  InitProcess(kInitFromCurrentDirectory, none);
  const bool acquired = AcquireSingleInstance(args[0] == "1", args[1],
                                              static_cast<uint32_t>(std::stoul(args[2])),
                                              args[3] == "1", args[4] == "1");
  std::printf("acquired=%d\n", acquired ? 1 : 0);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(args[5])));
  return 0;
}

// instance_lock <hold s>: InitProcess, then AcquireSingleInstance as the
// launcher asks for it; prints "acquired", "running" (another copy holds the
// lock) or "failed=<last error>", then stays for the time given.
KEL_SCENARIO(instance_lock) {
  if (args.empty()) return 64;
  boost::program_options::options_description none;
  InitProcess(kInitFromCurrentDirectory, none);
  if (AcquireSingleInstance(false, "", Kel::Sys::kInfinite, true, true)) {
    std::printf("acquired\n");
  } else if (Kel::Sys::GetLastError() == Kel::Sys::kErrorAlreadyExists) {
    std::printf("running\n");
  } else {
    std::printf("failed=%u\n", Kel::Sys::GetLastError());
  }
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(args[0])));
  return 0;
}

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
