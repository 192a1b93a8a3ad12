// TestSupport.cpp: child processes, temporary folders and Python witnesses.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// The parent's environment is copied into each child from this.
extern char** environ;

namespace Kel::Test {
namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset: with KEL_SOURCE_DIR="" the build-time path is used.
std::string FromEnvironment(const char* name, const char* builtIn) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : builtIn;
}

}  // namespace

std::string SourceDir() { return FromEnvironment("KEL_SOURCE_DIR", KEL_TEST_SOURCE_DIR); }
std::string BinaryDir() { return FromEnvironment("KEL_BINARY_DIR", KEL_TEST_BINARY_DIR); }
std::string HelperPath() { return FromEnvironment("KEL_TEST_HELPER", KEL_TEST_HELPER_PATH); }
std::string LauncherPath() { return KEL_TEST_LAUNCHER_PATH; }
std::string ShippedLauncherPath() { return KEL_TEST_SHIPPED_LAUNCHER_PATH; }

TempDir::TempDir(const fs::path& base) {
  // The counter is shared by every TempDir in the process, and the pid separates concurrent test
  // processes. create_directory returns false for an existing folder, so a leftover name is
  // skipped by the next attempt.
  static std::atomic<int> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("kel-test-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back any permission a test took away, so removal can go through.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A directory's entry is visited before the iterator descends into it, so restoring its
    // permissions here lets the iteration enter it next.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The previous value, or its absence, is kept so that the destructor restores exactly that.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

ChildResult RunProgram(const std::vector<std::string>& argv, const ChildOptions& options) {
  ChildResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these ends from reaching the child except through the dup2 targets, which do
  // not inherit the flag.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }

  std::vector<std::string> envStrings;
  std::map<std::string, std::string> merged;
  // Merging by name lets options.env override inherited entries, and the child receives its
  // entries sorted by name. An entry without "=" becomes NAME=.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) merged[k] = v;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // argv is copied because posix_spawn takes non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.workDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no blocked signals and every disposition at default, so, for example,
  // SIGXFSZ ignored by a FileSizeLimit does not carry over into it.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawnp searches PATH, which lets "python3" and "getent" be named bare. It returns an
  // error code rather than setting errno, which is why rc is passed to strerror.
  int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
  }

  // Feed input and drain both outputs without deadlock, within the time limit.
  size_t written = 0;
  int inFd = inPipe[1];
  // Empty input closes standard input at once so a reading child sees end of file. Otherwise the
  // write end is made non-blocking so that a full pipe cannot stall the draining of the outputs.
  if (options.input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool killed = false;
  // All three pipes are polled together, so a child that fills one output while the test still
  // writes input cannot deadlock. The loop ends only when both outputs are closed.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(n), 100);
    // With the 100 ms poll timeout, the deadline is checked at least every tenth of a second. The
    // child is killed once, and the loop then ends when its outputs close.
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
      ADD_FAILURE() << argv[0] << " did not end within " << options.timeoutSeconds << " s";
    }
    if (ready <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = ::write(inFd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A failed write or the last byte closes standard input, so the child sees the end of
        // input.
        if (w < 0 || written == options.input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == outFd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  int status = 0;
  struct rusage usage {};
  // wait4 also yields the child's resource usage, from which the peak memory is taken.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.maxRssKb = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.signal = WTERMSIG(status);
  }
  return result;
}

ChildResult RunScenario(const std::vector<std::string>& args, const ChildOptions& options) {
  std::vector<std::string> argv{HelperPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, options);
}

bool ReturnsAtOnce(const std::string& fifo, const std::function<void()>& operation) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    operation();
    done = true;
  });
  // Up to 1000 waits of 10 ms, that is 10 s.
  for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The result is captured before the FIFO is released below, so a return caused by that release
  // does not count.
  const bool returned = done;
  // The FIFO is poked for at most 100 rounds of 50 ms; join then waits for the operation however
  // long it takes.
  for (int i = 0; i < 100 && !done; ++i) {
    // The other end of a FIFO releases an open waiting for it: a writer for
    // a reader, a reader for a writer.
    for (const int mode : {O_WRONLY, O_RDONLY}) {
      const int fd = ::open(fifo.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  worker.join();
  return returned;
}

bool RunBoundByFileModes(const std::function<void()>& operation) {
  bool dropped = false;
  // dropped is written by the worker and read only after join, which orders the two.
  std::thread worker([&] {
    // Capabilities belong to a thread: only this one (and what it starts)
    // loses them, the test process keeps its own.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 uses two data words per set; both capabilities cleared here are below 32, so only
    // data[0] changes.
    __user_cap_data_struct data[2] = {};
    // If the capabilities cannot be read or set, the operation is not run and false is returned.
    if (::syscall(SYS_capget, &header, data) != 0) return;
    // Only the effective set is cleared; the permitted set is left as it was.
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
    if (::syscall(SYS_capset, &header, data) != 0) return;
    dropped = true;
    operation();
  });
  worker.join();
  return dropped;
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                      const std::string& input) {
  std::vector<std::string> argv{"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.input = input;
  ChildResult r = RunProgram(argv, options);
  // A child killed by a signal also counts as a failure.
  if (!r.exited || r.exitCode != 0) {
    ADD_FAILURE() << "python3 failed: " << r.err;
    return {};
  }
  return r.out;
}

std::string TreeDigest(const fs::path& root) {
  // A file Python cannot read makes the script fail, which yields "" together with a test failure.
  // The lines are sorted as whole strings, so the order is by relative path.
  return RunPython(R"(
import hashlib, os, sys
root = sys.argv[1]
out = []
for d, dirs, files in os.walk(root):
    for f in files:
        p = os.path.join(d, f)
        out.append('%s %s' % (os.path.relpath(p, root), hashlib.sha1(open(p, 'rb').read()).hexdigest()))
print('\n'.join(sorted(out)))
)",
                   {root.string()});
}

std::string ReadFileBytes(const fs::path& path) {
  // A file that cannot be opened yields "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::map<std::string, std::string> ParseLines(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    // The split is at the first '=', so "a=b=c" gives key "a" with value "b=c"; a repeated key
    // keeps its last value.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::set<uint32_t> GetentIPv4Addresses(const std::string& host) {
  const ChildResult r = RunProgram({"getent", "ahostsv4", host});
  if (!r.exited || r.exitCode != 0) {
    ADD_FAILURE() << "getent ahostsv4 " << host << " failed: " << r.err;
    return {};
  }
  std::set<uint32_t> addresses;
  std::istringstream lines(r.out);
  std::string address, rest;
  // Only the first word of each line is used; the rest of the line is discarded, and the set
  // collapses the repeated lines that getent prints for one address.
  while (lines >> address && std::getline(lines, rest)) {
    in_addr a;
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
      ADD_FAILURE() << "getent gave " << address;
      return {};
    }
    addresses.insert(ntohl(a.s_addr));
  }
  return addresses;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Each byte is the low byte of one generator output. std::mt19937 is fully specified by the
  // standard, so a seed gives the same bytes on every platform.
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string ToHex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first, then low: the byte 0xA7 becomes "a7".
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

}  // namespace Kel::Test
