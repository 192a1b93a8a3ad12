// CrashHandler.cpp: signal handlers, the crash log, the dump and the link to
// the external crash-handler program.
#include "config/CrashHandler.h"

#include <fcntl.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>

#include "config/AppEnvironment.h"
#include "core/DirectoryWalker.h"
#include "core/FatalStop.h"
#include "core/FilesAndPaths.h"
#include "core/NotificationScope.h"
#include "core/SignalSafeText.h"
#include "core/SystemInfo.h"
#include "core/ThreadScope.h"
#include "platform/AltSignalStack.h"
#include "platform/Clock.h"
#include "platform/CoreFile.h"
#include "platform/FileSystem.h"
#include "platform/SystemFacts.h"

extern char** environ;

namespace Kel::CrashHandler {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr size_t kBlockSize = 268;
constexpr size_t kBlockNameSize = 260;
constexpr const char* kHandlerProgram = "bin32/QuorvaneCrashHandler.exe";
// A second crash waits this long for the first to end the process.
constexpr int kSecondCrashWaitSeconds = 30;

uint64_t NowTicks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * Kel::Sys::kFileTimeTicksPerSecond +
         static_cast<uint64_t>(now.tv_nsec) / 100 + Kel::Sys::kUnixEpochFileTime;
}

// Taken when the program is loaded.
const uint64_t g_startTicks = NowTicks();

std::atomic<bool> g_installed{false};
bool g_guard = false;  // guarded by g_guardMutex
std::mutex g_guardMutex;
std::atomic<uint32_t> g_handlingThread{0};
std::atomic<uint32_t> g_externalWaitMs{500};

// Prepared at installation; read by the handler.
char g_programName[256];
char g_versionLine[128];
char g_factsBeforeRunningTime[4096];  // GraphicsCard= ... OS=
char g_factsAfterScope[1024];         // SoundCard=, SoundDriver=

// Used by the handler only.
CrashPointers g_record;
char g_baseName[4096];
char g_path[4096 + 8];
char g_logText[16384];
char g_logOut[2 * sizeof g_logText];
Kel::Sys::CoreThread g_coreThread;

void SleepMs(uint32_t ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// Every folder of `path` up to its last "/", made when missing.
void MakeFoldersOf(char* path) {
  for (char* p = path + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    ::mkdir(path, 0755);
    *p = '/';
  }
}

}  // namespace

// The started program and the objects that link it to this process.
class ExternalCrashHandlerInterface {
 public:
  virtual ~ExternalCrashHandlerInterface() {
    ReleaseMappings();
    if (trigger_ != nullptr) sem_close(trigger_);
    Unlink();
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, WNOHANG);  // reaped when it has ended
    }
  }

  bool Start(const std::string& programName, pid_t ownPid) {
    const std::string stem = "/" + programName + std::to_string(ownPid);
    shmName_ = stem + "Crash";
    semName_ = stem + "Trigger";
    shmFd_ = shm_open(shmName_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (shmFd_ < 0 && errno == EEXIST) {
      // Left by an earlier process with the same id.
      shm_unlink(shmName_.c_str());
      shmFd_ = shm_open(shmName_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    }
    if (shmFd_ < 0) return false;
    unlinkShm_ = true;
    if (ftruncate(shmFd_, kBlockSize) != 0) return false;
    void* view = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, shmFd_, 0);
    if (view == MAP_FAILED) return false;
    view_ = view;
    trigger_ = sem_open(semName_.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (trigger_ == SEM_FAILED && errno == EEXIST) {
      sem_unlink(semName_.c_str());
      trigger_ = sem_open(semName_.c_str(), O_CREAT | O_EXCL, 0600, 0);
    }
    if (trigger_ == SEM_FAILED) {
      trigger_ = nullptr;
      return false;
    }
    unlinkSem_ = true;

    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    std::string program = cwd;
    if (program.empty() || program.back() != '/') program += '/';
    program += kHandlerProgram;
    const std::string pidText = std::to_string(ownPid);
    char* argv[] = {program.data(), const_cast<char*>(programName.c_str()),
                    const_cast<char*>(pidText.c_str()), nullptr};

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigset_t pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    const int rc = posix_spawn(&child, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    pid_ = child;
    // Lets the program attach to this process for the dump where the system
    // allows attaching only to descendants.
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
    return true;
  }

  // Called from the signal handler: true when the program was told.
  bool Trigger(const char* baseName, uint32_t threadId, const void* record) {
    int status = 0;
    if (pid_ <= 0 || view_ == nullptr || trigger_ == nullptr) return false;
    if (waitpid(pid_, &status, WNOHANG) != 0) return false;  // ended (or not ours)
    const size_t nameLength = std::strlen(baseName);
    // A longer name would have to be cut, and the dump would go elsewhere.
    if (nameLength >= kBlockNameSize) return false;
    unsigned char block[kBlockSize];
    std::memset(block, 0, sizeof block);
    std::memcpy(block, baseName, nameLength);
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
    for (int i = 0; i < 4; ++i) {
      block[260 + i] = static_cast<unsigned char>(threadId >> (8 * i));
      block[264 + i] = static_cast<unsigned char>(address >> (8 * i));
    }
    std::memcpy(view_, block, sizeof block);
    const bool used = sem_post(trigger_) == 0;
    SleepMs(g_externalWaitMs.load());
    return used;
  }

  // What the signal handler may release of the link.
  void ReleaseMappings() {
    if (view_ != nullptr) munmap(view_, kBlockSize);
    view_ = nullptr;
    if (shmFd_ >= 0) ::close(shmFd_);
    shmFd_ = -1;
  }

  void Unlink() {
    if (unlinkShm_) shm_unlink(shmName_.c_str());
    if (unlinkSem_) sem_unlink(semName_.c_str());
    unlinkShm_ = unlinkSem_ = false;
  }

 private:
  int shmFd_ = -1;
  sem_t* trigger_ = nullptr;
  void* view_ = nullptr;
  pid_t pid_ = 0;
  std::string shmName_;
  std::string semName_;
  bool unlinkShm_ = false;
  bool unlinkSem_ = false;
};

namespace {

std::atomic<ExternalCrashHandlerInterface*> g_external{nullptr};

void PrepareFacts() {
  SystemInfo::Collect();
  {
    SignalSafeText line(g_versionLine, sizeof g_versionLine);
    line.Append("Version=").Append(GetLoaderVersion()).AppendChar('\n');
  }
  SignalSafeText facts(g_factsBeforeRunningTime, sizeof g_factsBeforeRunningTime);
  facts.Append("GraphicsCard=").Append(SystemInfo::GetGraphicsAdapter().description).AppendChar('\n');
  facts.Append("GraphicsDriver=")
      .Append(SystemInfo::GetGraphicsDriverVersion().ToString())
      .AppendChar('\n');
  const uint32_t processors = SystemInfo::GetProcessorCount();
  facts.Append("Processor=")
      .Append(processors == 0 ? std::string("N/A") : SystemInfo::GetProcessorName(0))
      .AppendChar('\n');
  facts.Append("ProcessorCount=").AppendUnsigned(processors).AppendChar('\n');
  facts.Append("MacAddress=").AppendUnsigned(SystemInfo::GetMacAddress()).AppendChar('\n');
  facts.Append("OS=").Append(SystemInfo::GetOsName()).AppendChar('\n');
  SignalSafeText sound(g_factsAfterScope, sizeof g_factsAfterScope);
  sound.Append("SoundCard=").Append(SystemInfo::GetSoundCardName()).AppendChar('\n');
  sound.Append("SoundDriver=").Append(SystemInfo::GetSoundDriverVersion().ToString()).AppendChar('\n');
}

// The resident set of this process in bytes, from /proc/self/statm.
uint64_t WorkingSetBytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* p = text;
  while (*p >= '0' && *p <= '9') ++p;  // size
  while (*p == ' ') ++p;
  uint64_t pages = 0;
  for (; *p >= '0' && *p <= '9'; ++p) pages = pages * 10 + static_cast<uint64_t>(*p - '0');
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// <crashes folder><program name>, the folders made on the way.
void BuildBaseName() {
  SignalSafeText name(g_baseName, sizeof g_baseName);
  const char* folder = GetUserDataFolderForCrash();
  name.Append(folder[0] != '\0' ? folder : kOutFolder).Append("crashes/");
  MakeFoldersOf(g_baseName);
  name.Append(g_programName);
}

const char* PathWithExtension(const char* extension) {
  SignalSafeText path(g_path, sizeof g_path);
  path.Append(g_baseName).Append(extension);
  return g_path;
}

void WriteCrashLog(uint64_t address, uint32_t code, bool externalUsed) {
  SignalSafeText log(g_logText, sizeof g_logText);
  const uint64_t now = NowTicks();
  log.Append("[ExceptionInfo]\n");
  log.Append("ExceptionAddress=").AppendUnsigned(address).AppendChar('\n');
  log.Append("ExceptionCode=").AppendHex(code, 8).AppendChar('\n');
  log.Append(g_versionLine);
  log.Append("64Bit=").Append(sizeof(void*) == 8 ? "1" : "0").AppendChar('\n');
  log.Append("ExternalDumpHandlerUsed=").Append(externalUsed ? "1" : "0").AppendChar('\n');
  log.Append("ClientCreated=").AppendDateTime(now).AppendChar('\n');
  log.Append(g_factsBeforeRunningTime);
  log.Append("RunningTime=")
      .AppendDurationClock(static_cast<int64_t>(now - g_startTicks))
      .AppendChar('\n');
  log.Append("Scope=").Append(Kel::ThreadScope::GetName()).AppendChar('\n');
  log.Append(g_factsAfterScope);
  SystemInfo::RefreshMemoryStatus();
  log.Append("SystemMemory=").AppendUnsigned(SystemInfo::GetSystemMemoryMB()).AppendChar('\n');
  log.Append("UsedMemory=").AppendUnsigned(WorkingSetBytes() >> 20).AppendChar('\n');
  log.Append("FreeMemory=").AppendUnsigned(SystemInfo::GetAvailableMemoryMB()).AppendChar('\n');
  log.Append("MemoryLoad=").AppendUnsigned(SystemInfo::GetMemoryLoad()).AppendChar('\n');
  if (((GetCrashFlags() | Kel::ThreadScope::GetFlags()) & kCrashFlagCorruptData) != 0)
    log.Append("CorruptData=1\n");
  log.Append("Created=").AppendDateTime(now).AppendChar('\n');
  log.Append(GetCrashInfoLine());
  log.AppendChar('\n');

  size_t out = 0;
  for (size_t i = 0; i < log.Size() && out + 2 <= sizeof g_logOut; ++i) {
    if (g_logText[i] == '\n') g_logOut[out++] = '\r';
    g_logOut[out++] = g_logText[i];
  }
  const char* path = PathWithExtension(".log");
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool whole = WriteAll(fd, g_logOut, out);
  if (::fsync(fd) != 0 && errno != EINVAL) whole = false;
  if (::close(fd) != 0 && errno != EINTR) whole = false;
  // A log cut short (a full disk) would be read as a different crash.
  if (!whole) ::unlink(path);
}

bool TriggerExternal(uint32_t threadId) {
  ExternalCrashHandlerInterface* external = g_external.exchange(nullptr);
  if (external == nullptr) return false;
  const bool used = external->Trigger(g_baseName, threadId, &g_record);
  // The object itself stays: freeing memory is not safe here.
  external->ReleaseMappings();
  return used;
}

bool IsStackOverflow(int signal, const siginfo_t* info, const ucontext_t* context) {
  if ((signal != SIGSEGV && signal != SIGBUS) || info == nullptr || context == nullptr) return false;
  const uint64_t fault = reinterpret_cast<uintptr_t>(info->si_addr);
  const uint64_t sp = Kel::Sys::ContextStackPointer(context);
  // A fault just below (or at) the stack pointer: the guard area was hit.
  return sp != 0 && fault <= sp + 4096 && fault + 65536 >= sp;
}

// Without the noreturn mark of _exit: the address sanitizer would run its
// stack bookkeeping, which allocates, before such a call.
void ExitNow(int code) { syscall(SYS_exit_group, code); }

void EndProcess(int signal) {
  // The crash files are the report; no system core file on top of them.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(signal, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  syscall(SYS_tgkill, getpid(), CurrentThreadId(), signal);
  ExitNow(128 + signal);
}

}  // namespace

uint32_t ExceptionCodeOf(int signal, int code, bool stackOverflow) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS: return stackOverflow ? 0xc00000fdu : 0xc0000005u;
    case SIGILL: return 0xc000001du;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return 0xc0000094u;
        case FPE_INTOVF: return 0xc0000095u;
        case FPE_FLTDIV: return 0xc000008eu;
        default: return 0xc0000090u;
      }
    case SIGTRAP: return 0x80000003u;
    default: return 0;
  }
}

void UnhandledExceptionFilter(int signal, siginfo_t* info, void* rawContext) {
  const uint32_t self = CurrentThreadId();
  uint32_t first = 0;
  if (!g_handlingThread.compare_exchange_strong(first, self)) {
    // A crash inside the handler ends at once; another thread's crash waits
    // for the first handler to end the process, so its files stay whole.
    if (first != self) {
      for (int i = 0; i < kSecondCrashWaitSeconds * 10; ++i) SleepMs(100);
    }
    ExitNow(128 + signal);
    return;
  }
  auto* context = static_cast<ucontext_t*>(rawContext);
  g_record.signal = signal;
  g_record.info = info;
  g_record.context = context;

  uint64_t address = context != nullptr ? Kel::Sys::ContextInstructionPointer(context) : 0;
#if defined(__x86_64__) || defined(__i386__)
  // The trap reports the address after the breakpoint instruction.
  if (signal == SIGTRAP && info != nullptr && info->si_code == SI_KERNEL && address != 0) --address;
#endif
  const uint32_t code =
      ExceptionCodeOf(signal, info != nullptr ? info->si_code : 0, IsStackOverflow(signal, info, context));

  BuildBaseName();
  const bool externalUsed = TriggerExternal(self);
  {
    NotificationScope notification(kNotifyCrash);
    WriteCrashLog(address, code, externalUsed);
    // A dump that cannot be written whole is removed by the writer, so no
    // stub is left for the next start to offer for upload.
    if (!externalUsed) WriteMiniDump(&g_record, PathWithExtension(".dmp"));
  }
  EndProcess(signal);
}

bool WriteMiniDump(const CrashPointers* pointers, const char* path) {
  ucontext_t own;
  const ucontext_t* context = pointers != nullptr ? pointers->context : nullptr;
  if (context == nullptr) {
    if (getcontext(&own) != 0) return false;
    context = &own;
  }
  if (!Kel::Sys::CoreThreadFromContext(context, &g_coreThread)) return false;
  Kel::Sys::CoreRequest request;
  request.signal = pointers != nullptr ? pointers->signal : 0;
  request.signalCode = pointers != nullptr && pointers->info != nullptr ? pointers->info->si_code : 0;
  request.threads = &g_coreThread;
  request.threadCount = 1;
  return Kel::Sys::WriteCoreFile(path, request);
}

std::string GetCrashesFolder() {
  const std::string folder = GetUserDataFolder();
  return (folder.empty() ? GetOutFolder() : folder) + "crashes/";
}

std::vector<std::string> ListCrashFiles(const std::string& pattern) {
  return DirectoryWalker(GetCrashesFolder(), pattern).CollectFiles(false);
}

namespace {

struct sigaction HandlerAction() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &UnhandledExceptionFilter;
  // SA_NODEFER: a fault inside the handler re-enters it and ends the process
  // at once instead of being held back.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  return action;
}

}  // namespace

bool InstallHandlers() {
  const struct sigaction action = HandlerAction();
  bool all = true;
  for (int signal : kSignals) all = sigaction(signal, &action, nullptr) == 0 && all;
  return all;
}

bool ReassertHandlers() {
  const struct sigaction ours = HandlerAction();
  bool all = true;
  for (int signal : kSignals) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0) {
      all = false;
      continue;
    }
    const bool same = (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == ours.sa_sigaction &&
                      (current.sa_flags & ours.sa_flags) == ours.sa_flags;
    if (!same && sigaction(signal, &ours, nullptr) != 0) all = false;
  }
  return all;
}

void ShutdownCrashHandler() { delete g_external.exchange(nullptr); }

void SetExternalWaitForTesting(uint32_t ms) { g_externalWaitMs.store(ms); }

}  // namespace Kel::CrashHandler

bool GuardUnhandledExceptionFilter(bool on) {
  using namespace Kel::CrashHandler;
  std::lock_guard<std::mutex> lock(g_guardMutex);
  if (g_guard == on) return true;
  // Handlers cannot be kept from being replaced here; switching the guard on
  // puts this process's handler back wherever another one took its place.
  if (on && g_installed.load() && !ReassertHandlers()) return false;
  g_guard = on;
  return true;
}

void InstallCrashHandler() {
  using namespace Kel::CrashHandler;
  if (g_installed.exchange(true)) return;
  {
    SignalSafeText name(g_programName, sizeof g_programName);
    name.Append(GetProgramName());
  }
  PrepareFacts();
  Kel::Sys::EnsureAltSignalStack();

  GuardUnhandledExceptionFilter(false);
  InstallHandlers();
  GuardUnhandledExceptionFilter(true);

  auto external = std::make_unique<ExternalCrashHandlerInterface>();
  if (external->Start(GetProgramName(), getpid())) g_external.store(external.release());
}

namespace {
// Crash logs are a few kilobytes.
constexpr uint64_t kMaxKeyValueFile = 16u << 20;
}  // namespace

void ReadKeyValueFile(const std::string& path, std::map<std::string, std::string>& out) {
  std::string text;
  if (!ReadSmallFile(path, kMaxKeyValueFile, text)) return;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
}
