// TestServerProcess.h: runs one of the tools/servers/ programs for a test,
// with its standard input and output connected to the test.
//
//   Kel::Test::TestServerProcess server({"python3", script, "--log", path});
//   std::string line = server.ReadLine();   // "PORT <n>"
//   server.WriteLine("mode silent");
//
// The servers end when their standard input reaches end of file: the
// destructor closes it, and kills a server still running 5 s later by its own
// process id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace Kel::Test {

class TestServerProcess {
 public:
  explicit TestServerProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << (args.size() > 1 ? args[1] : args[0]);
    }
  }

  ~TestServerProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  // The script's path in the source tree: tools/servers/<name>.
  static std::string Script(const std::string& name) {
    return (std::filesystem::path(SourceDir()) / "tools" / "servers" / name).string();
  }

  bool IsStarted() const { return pid_ > 0; }

  // The next line of the server's standard output without its line end;
  // "" when none came within 10 s.
  std::string ReadLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pending_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[64];
      const ssize_t n = read(stdout_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = pending_.find('\n');
    if (end == std::string::npos) return {};
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }

  // Reads the "PORT <n>" line the servers print once they listen; 0 (and a
  // test failure) when it does not come.
  uint16_t ReadPort() {
    if (!IsStarted()) return 0;
    const std::string line = ReadLine();
    if (line.rfind("PORT ", 0) != 0) {
      ADD_FAILURE() << "the test server did not report its port: " << line;
      return 0;
    }
    return static_cast<uint16_t>(std::stoi(line.substr(5)));
  }

  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return stdin_ >= 0 && write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
};

}  // namespace Kel::Test
