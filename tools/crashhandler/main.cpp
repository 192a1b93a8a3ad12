// QuorvaneCrashHandler.exe <program name> <pid>: writes the dump of a crashed
// launcher from outside it.
//
// Opens the shared block "/<name><pid>Crash" and the semaphore
// "/<name><pid>Trigger" that the launcher made, unlinks both names at once
// (the objects live on while open), then waits for the trigger while the
// launcher runs and ends when it ends. Triggered, it reads the block (base
// name, crashing thread id, record address), attaches to every thread of the
// launcher, which the launcher keeps alive meanwhile, and writes
// "<base name>.dmp" as an ELF core file.
//
// The test build of this program (kel_crash_handler_testing, never shipped)
// reads KEL_CRASH_HANDLER_MODE: "record-block" copies the 268 bytes to the
// file KEL_CRASH_HANDLER_RECORD; "no-dump" writes nothing; "exit-now" ends
// right after opening the link. The program players run has none of them:
// their names are not even in it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/CoreFile.h"

namespace {

constexpr size_t kBlockSize = 268;

std::vector<pid_t> Tasks(pid_t pid) {
  std::vector<pid_t> tasks;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return tasks;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
      tasks.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(dir);
  return tasks;
}

#if defined(__x86_64__)
bool WriteDump(pid_t pid, uint32_t crashingThread, const std::string& path) {
  std::vector<Kel::Sys::CoreThread> threads;
  std::vector<pid_t> attached;
  for (pid_t tid : Tasks(pid)) {
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
    attached.push_back(tid);
    ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
    int status = 0;
    if (waitpid(tid, &status, __WALL) != tid) continue;
    Kel::Sys::CoreThread thread;
    thread.threadId = static_cast<uint32_t>(tid);
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &thread.regs) != 0) continue;
    thread.hasFpregs = ptrace(PTRACE_GETFPREGS, tid, nullptr, &thread.fpregs) == 0;
    // The crashing thread's note comes first.
    if (static_cast<uint32_t>(tid) == crashingThread) {
      threads.insert(threads.begin(), thread);
    } else {
      threads.push_back(thread);
    }
  }
  bool ok = false;
  const std::string memPath = "/proc/" + std::to_string(pid) + "/mem";
  const int memFd = open(memPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (memFd >= 0 && !threads.empty()) {
    Kel::Sys::CoreRequest request;
    request.pid = pid;
    request.memFd = memFd;
    request.threads = threads.data();
    request.threadCount = threads.size();
    ok = Kel::Sys::WriteCoreFile(path.c_str(), request);
  }
  if (memFd >= 0) close(memFd);
  for (pid_t tid : attached) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  return ok;
}
#else
bool WriteDump(pid_t, uint32_t, const std::string&) { return false; }
#endif

#ifdef KEL_CRASH_HANDLER_TEST_MODES
bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wbe");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::string TestMode() {
  const char* mode = std::getenv("KEL_CRASH_HANDLER_MODE");
  return mode != nullptr ? mode : "";
}

bool EndsBeforeTheTrigger() { return TestMode() == "exit-now"; }

// The exit code of a test mode that ends the program in place of the dump;
// -1 when the dump is written as usual.
int EndInTestMode(const unsigned char* block) {
  const std::string mode = TestMode();
  if (mode == "record-block") {
    const char* record = std::getenv("KEL_CRASH_HANDLER_RECORD");
    // Written under another name first: a reader that sees the record's name
    // finds the whole block.
    if (record == nullptr) return 4;
    const std::string part = std::string(record) + ".part";
    return WriteFile(part, block, kBlockSize) && std::rename(part.c_str(), record) == 0 ? 0 : 4;
  }
  return mode == "no-dump" ? 0 : -1;
}
#else
bool EndsBeforeTheTrigger() { return false; }
int EndInTestMode(const unsigned char*) { return -1; }
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <program name> <pid>\n", argv[0]);
    return 64;
  }
  const std::string stem = std::string("/") + argv[1] + argv[2];
  const pid_t pid = static_cast<pid_t>(std::atol(argv[2]));
  const int shm = shm_open((stem + "Crash").c_str(), O_RDWR | O_CLOEXEC, 0);
  sem_t* trigger = sem_open((stem + "Trigger").c_str(), 0);
  shm_unlink((stem + "Crash").c_str());
  sem_unlink((stem + "Trigger").c_str());
  if (shm < 0 || trigger == SEM_FAILED) return 2;
  void* view = mmap(nullptr, kBlockSize, PROT_READ, MAP_SHARED, shm, 0);
  if (view == MAP_FAILED) return 2;
  if (EndsBeforeTheTrigger()) return 0;

  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 100 * 1000 * 1000;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_nsec -= 1000000000L;
      ++until.tv_sec;
    }
    if (sem_timedwait(trigger, &until) == 0) break;
    if (errno != ETIMEDOUT && errno != EINTR) return 3;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) return 0;  // the launcher ended without a crash
    } else if (kill(pid, 0) != 0 && errno == ESRCH) {
      return 0;
    }
  }

  unsigned char block[kBlockSize];
  std::memcpy(block, view, kBlockSize);
  if (const int code = EndInTestMode(block); code >= 0) return code;
  char baseName[261];
  std::memcpy(baseName, block, 260);
  baseName[260] = '\0';
  uint32_t threadId = 0;
  for (int i = 3; i >= 0; --i) threadId = (threadId << 8) | block[260 + i];
  return WriteDump(pid, threadId, std::string(baseName) + ".dmp") ? 0 : 5;
}
