// Quorvane.exe: a stand-in for the game client that the launcher starts from
// "bin32" or "bin64" of the installation root and watches until it ends.
//
// What the launcher relies on is only this: while the client runs it holds the
// named mutex BuildInstanceMutexName(true, "Quorvane") ("Quorvane_" + the
// "host.index" option, then "_" + the site name of "site.txt" in the working
// folder when there is one). Everything else is for tests, through the
// environment:
//
//   KEL_FAKE_CLIENT_MODE   what to do (default "hold:0"); times in ms:
//     hold:MS                  take the mutex, hold it MS, release it, exit
//     late:DELAY:MS            run DELAY without the mutex, then as hold:MS
//     nomutex:MS               never take the mutex; run MS, exit
//     exitnow                  exit before taking the mutex
//     release-early:HOLD:RUN   hold the mutex HOLD, release it, run RUN more
//     crash:MS                 hold the mutex MS, then die by SIGKILL
//     waitfile:PATH            hold the mutex until PATH exists (at most 120 s)
//   KEL_FAKE_CLIENT_EXIT       the exit code (default 0)
//   KEL_FAKE_CLIENT_LOG        a file that gets one JSON line per event
//                              ("start" with argv, cwd, exe, pid, sid and the
//                              mutex name; "locked"; "released"; "exit")
//   KEL_FAKE_CLIENT_OVERRIDES  an option overrides file ("host.index=3")
//   KEL_LOCK_DIR               the folder of the named mutexes
//
// Exit code 2 and a line on standard error for a mode it does not know, 3 when
// the mutex cannot be made.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "config/SingleInstance.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/NamedMutex.h"
#include "platform/OptionOverridesFile.h"
#include "platform/Wait.h"
#include "tools/common/StandInText.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNoMutex = 3;
constexpr auto kWaitFileLimit = std::chrono::seconds(120);

using Kel::StandIn::Environment;
using Kel::StandIn::JsonText;

// One line, appended in one write so that lines of several clients never mix.
void Log(const std::string& event, const std::string& fields = {}) {
  const std::string path = Environment("KEL_FAKE_CLIENT_LOG");
  if (path.empty()) return;
  const std::string line = "{\"event\": " + JsonText(event) + ", \"pid\": " +
                           std::to_string(getpid()) + fields + "}\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  Kel::Sys::WriteFile(fd, line.data(), line.size());
  close(fd);
}

std::string ExePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void Sleep(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<std::string> SplitMode(const std::string& mode) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = mode.find(':', start);
    parts.push_back(mode.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return parts;
}

bool ParseMs(const std::string& text, long& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

class Client {
 public:
  explicit Client(std::string name) : name_(std::move(name)) {}

  // Blocks until owned: a second client waits for the first, and a launcher
  // that only looks at the mutex never makes this fail.
  bool Lock() {
    handle_ = Kel::Sys::CreateNamedMutex(name_);
    if (handle_ == Kel::Sys::kInvalidMutexHandle) return false;
    if (Kel::Sys::GetLastError() != 0 &&
        Kel::Sys::WaitNamedMutex(handle_, 0xFFFFFFFFu) == Kel::Sys::kWaitFailed) {
      return false;
    }
    Log("locked");
    return true;
  }
  void Unlock() {
    if (handle_ == Kel::Sys::kInvalidMutexHandle) return;
    Kel::Sys::CloseNamedMutex(handle_);
    handle_ = Kel::Sys::kInvalidMutexHandle;
    Log("released");
  }

 private:
  std::string name_;
  Kel::Sys::MutexHandle handle_ = Kel::Sys::kInvalidMutexHandle;
};

std::string MutexName() {
  ReplaceOptionStore(std::make_unique<OptionStore>());
  const std::string overrides = Environment("KEL_FAKE_CLIENT_OVERRIDES");
  if (!overrides.empty()) {
    std::vector<std::string> list;
    Kel::Sys::ReadOptionOverridesFile(overrides, list);
    ApplyOptionOverrides(list);
  }
  LoadSiteName();
  return BuildInstanceMutexName(true, "Quorvane");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = MutexName();
  std::string args = "[";
  for (int i = 0; i < argc; ++i) args += (i != 0 ? ", " : "") + JsonText(argv[i]);
  args += "]";
  Log("start", ", \"argv\": " + args + ", \"cwd\": " + JsonText(Kel::Sys::GetCurrentDirectory()) +
                   ", \"exe\": " + JsonText(ExePath()) + ", \"sid\": " +
                   std::to_string(getsid(0)) + ", \"mutex\": " + JsonText(name));

  const std::string modeText = Environment("KEL_FAKE_CLIENT_MODE");
  const std::vector<std::string> mode = SplitMode(modeText.empty() ? "hold:0" : modeText);
  const int exitCode = std::atoi(Environment("KEL_FAKE_CLIENT_EXIT").c_str());
  std::vector<long> ms;
  for (size_t i = 1; i < mode.size(); ++i) {
    long value = 0;
    if (mode[0] != "waitfile" && !ParseMs(mode[i], value)) break;
    ms.push_back(value);
  }
  const auto arity = [&](size_t n) { return mode.size() == n + 1 && ms.size() == n; };

  Client client(name);
  const auto lockOrFail = [&] {
    if (client.Lock()) return true;
    std::fprintf(stderr, "Quorvane: cannot take the mutex %s\n", name.c_str());
    return false;
  };

  if (mode[0] == "exitnow" && arity(0)) {
  } else if (mode[0] == "nomutex" && arity(1)) {
    Sleep(ms[0]);
  } else if (mode[0] == "hold" && arity(1)) {
    if (!lockOrFail()) return kExitNoMutex;
    Sleep(ms[0]);
    client.Unlock();
  } else if (mode[0] == "late" && arity(2)) {
    Sleep(ms[0]);
    if (!lockOrFail()) return kExitNoMutex;
    Sleep(ms[1]);
    client.Unlock();
  } else if (mode[0] == "release-early" && arity(2)) {
    if (!lockOrFail()) return kExitNoMutex;
    Sleep(ms[0]);
    client.Unlock();
    Sleep(ms[1]);
  } else if (mode[0] == "crash" && arity(1)) {
    if (!lockOrFail()) return kExitNoMutex;
    Sleep(ms[0]);
    Log("crash");
    raise(SIGKILL);
  } else if (mode[0] == "waitfile" && mode.size() >= 2) {
    // The path itself may hold ":".
    const std::string path = modeText.substr(modeText.find(':') + 1);
    if (!lockOrFail()) return kExitNoMutex;
    const auto end = std::chrono::steady_clock::now() + kWaitFileLimit;
    while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end) Sleep(10);
    client.Unlock();
  } else {
    std::fprintf(stderr, "Quorvane: unknown mode \"%s\"\n", modeText.c_str());
    return kExitUsage;
  }
  Log("exit", ", \"code\": " + std::to_string(exitCode));
  return exitCode;
}
