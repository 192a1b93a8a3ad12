/*
 * Starts programs with posix_spawn and waits for processes to end. A child runs in a new session
 * with signals reset, stdin from a given descriptor or /dev/null, and nothing above descriptor 2.
 * Timed waits poll a pidfd that becomes readable when the process ends; WaitForChild then reaps
 * with waitpid.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/LastError.h"

extern char** environ;

namespace Kel::Sys {
namespace {

// Calls pidfd_open by syscall number; a failure gives -1 with errno set.
int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// 1 readable (ended), 0 time-out, -1 failure.
int PollPidFd(int fd, uint32_t timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  // poll takes an int, so any value above 0x7FFFFFFF other than kWaitForever is clamped to
  // 0x7FFFFFFF ms rather than cast to a negative number, which poll would read as no limit.
  const int timeout = timeoutMs == kWaitForever ? -1 : (timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeoutMs));
  for (;;) {
    const int rc = poll(&entry, 1, timeout);
    if (rc >= 0) return rc > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

pid_t StartProcess(const std::string& program, const std::vector<std::string>& args) {
  return StartProcess(program, args, -1);
}

pid_t StartProcess(const std::string& program, const std::vector<std::string>& args, int stdinFd) {
  std::vector<char*> argv;
  // The pointers borrow the strings' buffers, which outlive posix_spawn; argv[0] is the program
  // path as given.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // SETSID detaches the child from this session and its terminal; the other two flags apply the
  // empty mask and the all-signals default set above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = -1;
  const int rc = posix_spawn(&child, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error instead of setting errno, so rc itself is stored.
  if (rc != 0) {
    SetLastErrorFromErrno(rc);
    return -1;
  }
  return child;
}

ChildWait WaitForChild(pid_t pid, uint32_t timeoutMs, uint32_t* exitCode) {
  if (timeoutMs != kWaitForever) {
    const int fd = OpenPidFd(pid);
    if (fd < 0) {
      SetLastErrorFromErrno(errno);
      return ChildWait::Failed;
    }
    const int ready = PollPidFd(fd, timeoutMs);
    const int pollError = errno;
    close(fd);
    if (ready < 0) {
      SetLastErrorFromErrno(pollError);
      return ChildWait::Failed;
    }
    // On a time-out the child is left unreaped, so a later call can wait again.
    if (ready == 0) return ChildWait::TimedOut;
  }
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    SetLastErrorFromErrno(errno);
    return ChildWait::Failed;
  }
  // A child ended by a signal has no exit status and is reported as 1.
  if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 1u;
  return ChildWait::Ended;
}

bool WaitForProcessEnd(pid_t pid, uint32_t timeoutMs) {
  // 0 and negative values name no single process; they fail with ESRCH, stored as kErrnoBit |
  // ESRCH since the map lists no entry for it.
  if (pid <= 0) {
    SetLastErrorFromErrno(ESRCH);
    return false;
  }
  const int fd = OpenPidFd(pid);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const int ready = PollPidFd(fd, timeoutMs);
  const int pollError = errno;
  close(fd);
  if (ready < 0) SetLastErrorFromErrno(pollError);
  // A time-out returns false and leaves the last error as it was.
  return ready > 0;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // Using <= visits a final empty entry; entries that are empty or relative, such as "bin", are
  // skipped rather than searched from the current folder.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/') {
      const std::string candidate = folder + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace Kel::Sys
