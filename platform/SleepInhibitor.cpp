/*
 * Holds a sleep lock by running systemd-inhibit with cat reading a pipe whose write end only this
 * object keeps. Acquire sets held_ and starts the helper, and Release clears held_, closes the
 * write end so cat sees end of input, then reaps the helper. held_, child_ and writeEnd_ change
 * only under mutex_, and the destructor releases. A missing program or a failed pipe or start
 * still leaves held_ true with no helper, so further Acquires do nothing until Release.
 */
#include "platform/SleepInhibitor.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/Process.h"

namespace Kel::Sys {
namespace {

// systemd-inhibit ends as soon as cat does; this only bounds a stuck one.
constexpr uint32_t kHelperEndMs = 3000;

std::string OwnName() {
  char name[64] = {};
  const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = read(fd, name, sizeof(name) - 1);
    close(fd);
    // A failed read gives n of -1 and an empty text, so the fallback name is used.
    std::string text(name, n > 0 ? static_cast<size_t>(n) : 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) return text;
  }
  return "launcher";
}

void Reap(pid_t pid) {
  // The bounded wait, then SIGKILL and an unbounded wait, ensure the helper is always collected
  // and never left as a zombie.
  if (WaitForChild(pid, kHelperEndMs, nullptr) == ChildWait::TimedOut) {
    kill(pid, SIGKILL);
    WaitForChild(pid, kWaitForever, nullptr);
  }
}

}  // namespace

SleepInhibitor::SleepInhibitor(std::string who, std::string why)
    : who_(who.empty() ? OwnName() : std::move(who)), why_(std::move(why)) {}

SleepInhibitor::~SleepInhibitor() { Release(); }

void SleepInhibitor::Acquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_) {
    // A helper that gave up (no logind) is reaped now, and not started
    // again until the next Release: one try per busy spell.
    if (child_ > 0 && WaitForChild(child_, 0, nullptr) == ChildWait::Ended) {
      child_ = -1;
      close(writeEnd_);
      writeEnd_ = -1;
    }
    return;
  }
  held_ = true;
  const std::string program = FindProgram("systemd-inhibit");
  if (program.empty()) return;
  int ends[2];
  // Both ends are close-on-exec so no other started process inherits the write end, which would
  // keep cat from seeing end of input after Release.
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t pid = StartProcess(program,
                                 {"--what=sleep", "--mode=block", "--who=" + who_, "--why=" + why_, "cat"},
                                 ends[0]);
  close(ends[0]);
  if (pid < 0) {
    close(ends[1]);
    return;
  }
  child_ = pid;
  writeEnd_ = ends[1];
}

void SleepInhibitor::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseLocked();
}

void SleepInhibitor::ReleaseLocked() {
  held_ = false;
  if (writeEnd_ >= 0) {
    close(writeEnd_);
    writeEnd_ = -1;
  }
  if (child_ > 0) {
    Reap(child_);
    child_ = -1;
  }
}

pid_t SleepInhibitor::HelperId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return child_;
}

}  // namespace Kel::Sys
