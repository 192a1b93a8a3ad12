// The launcher's first run in a demo installation at 1.0.0.0 against local
// servers offering 2.0.0.0 (tools/servers/demo_world.py): it updates the
// client through the real updater program, restarts itself and shows its
// window, answered by the router, and fetches the required planet data into
// package archives in the background. Python's hashlib compares every
// installed file with the served release, and zipfile and zlib the archives
// with the planet data served. A second run finds nothing to do.
//
// The router port is fixed, so the test program runs on a loopback of its
// own (tests/support/run_gui.sh); where the system allows none, the demo
// servers wait for the machine's port and the test is skipped, saying why,
// when it stays taken.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/KelMemoryStream.h"
#include "net/RouterConnector.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace Kel::Test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kTitle[] = "^Quorvane Vuzizura - Trailgate - localhost$";

std::string FirstLine(const fs::path& path) {
  if (!fs::exists(path)) return {};
  const std::string text = ReadFileBytes(path);
  return text.substr(0, text.find_first_of("\r\n"));
}

size_t LineCount(const fs::path& path) {
  if (!fs::exists(path)) return 0;
  const std::string text = ReadFileBytes(path);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Starts a program with extra environment, a work folder and optional pipes
// (its standard input from us, its standard output to us); the rest of its
// output goes to `log`.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& workDir, const fs::path& log, int* toChild, int* fromChild) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (toChild != nullptr && pipe2(in, O_CLOEXEC) != 0) return -1;
  if (fromChild != nullptr && pipe2(out, O_CLOEXEC) != 0) return -1;
  const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(126);
    dup2(toChild != nullptr ? in[0] : open("/dev/null", O_RDONLY), 0);
    dup2(fromChild != nullptr ? out[1] : logFd, 1);
    dup2(logFd, 2);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(logFd);
  if (toChild != nullptr) {
    close(in[0]);
    *toChild = in[1];
  }
  if (fromChild != nullptr) {
    close(out[1]);
    *fromChild = out[0];
  }
  return pid;
}

class FirstRunRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The restarted launcher is started by the one that ends: as the
    // nearest reaper, this test gets its exit status too.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path home = root_.Path() / "home";
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    fs::create_directories(home / "registry");
    fs::create_directories(Tmp());
    env_ = {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_DATA_HOME", (home / ".local/share").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()},
            {"KEL_REGISTRY_DIR", (home / "registry").string()},
            {"KEL_LOCK_DIR", (home / "locks").string()},
            {"TMPDIR", Tmp().string()},
            {"NO_AT_BRIDGE", "1"}};
  }

  void TearDown() override {
    // Whatever is left of the road is ended and reaped.
    for (pid_t pid : LauncherPids()) kill(pid, SIGKILL);
    for (pid_t pid : seen_) Reap(pid, 5s);
    StopServers();
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  fs::path Demo() const { return root_.Path() / "demo"; }
  fs::path Install() const { return Demo() / "install"; }
  fs::path Logs() const { return Demo() / "logs"; }
  fs::path Tmp() const { return root_.Path() / "tmp"; }
  fs::path Program() const { return Install() / "Trailgate.exe"; }
  fs::path Registry() const { return root_.Path() / "home" / "registry"; }

  void Prepare() {
    const fs::path tools = fs::path(BinaryDir()) / "tools";
    const ChildResult r =
        RunProgram({"python3", SourceDir() + "/tools/servers/demo_world.py", "prepare", Demo().string(),
                    LauncherPath(), (tools / "QuorvaneUpdater.exe").string(), (tools / "Quorvane.exe").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(FirstLine(Install() / "version.txt"), "1.0.0.0");
  }

  void StartServers() {
    fs::create_directories(Logs());
    int out = -1;
    servers_ = Spawn({"/usr/bin/env", "python3", SourceDir() + "/tools/servers/demo_world.py", "serve",
                      Demo().string(), "--registry", Registry().string(), "--language", "1"},
                     {}, Demo(), root_.Path() / "servers.err", &serversIn_, &out);
    ASSERT_GT(servers_, 0);
    std::string line;
    // Outside a namespace of our own the servers may first wait for the
    // machine's router port, as long as KEL_ROUTER_PORT_WAIT says.
    const char* portWait = std::getenv("KEL_ROUTER_PORT_WAIT");
    const auto end = Clock::now() + 30s + std::chrono::seconds(portWait != nullptr ? std::atoi(portWait) : 300);
    while (Clock::now() < end && line.find('\n') == std::string::npos) {
      char c = 0;
      if (read(out, &c, 1) != 1) break;
      line += c;
    }
    close(out);
    if (line.rfind("UNAVAILABLE ", 0) == 0) GTEST_SKIP() << line.substr(12);
    ASSERT_EQ(line, "READY\n") << ReadFileBytes(root_.Path() / "servers.err");
  }

  // "OK" once the installation's package archives hold every file of the
  // planet packages named, as served; else what is missing.
  std::string CheckPlanets(const std::vector<std::string>& packages) {
    std::vector<std::string> args = {"python3", SourceDir() + "/tools/servers/demo_world.py", "check-planets",
                                     Demo().string(), (Install() / "public_users_data" / "dynamic_content").string()};
    args.insert(args.end(), packages.begin(), packages.end());
    const ChildResult r = RunProgram(args, Options());
    return r.exitCode == 0 ? r.out.substr(0, r.out.find_last_not_of('\n') + 1) : "check failed: " + r.err;
  }

  bool WaitForPlanets(const std::vector<std::string>& packages, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (CheckPlanets(packages) != "OK") {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(500ms);
    }
    return true;
  }

  void StopServers() {
    if (servers_ <= 0) return;
    close(serversIn_);  // end of input stops them all
    if (!Reap(servers_, 15s)) {
      kill(servers_, SIGKILL);
      Reap(servers_, 5s);
    }
    servers_ = -1;
  }

  // Waits for a child (or an orphan handed to us) to end; its status is kept.
  bool Reap(pid_t pid, std::chrono::milliseconds limit) {
    if (status_.count(pid) != 0) return true;
    const auto end = Clock::now() + limit;
    do {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        status_[pid] = status;
        return true;
      }
      if (r < 0 && !fs::exists("/proc/" + std::to_string(pid))) return true;  // reaped elsewhere: no status
      std::this_thread::sleep_for(50ms);
    } while (Clock::now() < end);
    return false;
  }

  // Running launchers of this installation: those this test started and the
  // restarts they made ("--wait-for-parent" and the pid of the one that
  // made it). A child that a launcher has cloned but not yet turned into
  // another program (the updater, a helper) shows the launcher's file and
  // command line for a moment; its parent reaps it, so it is none of ours.
  std::set<pid_t> LauncherPids() {
    std::set<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code linkError;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
      std::string cmd;
      std::string stat;
      try {
        cmd = ReadFileBytes(entry.path() / "cmdline");
        stat = ReadFileBytes(entry.path() / "stat");
      } catch (...) {
        continue;  // ended meanwhile
      }
      const std::vector<std::string> args = Split(cmd, '\0');
      if (args.empty() || (exe != Program() && args[0] != Program().string())) continue;
      // The parent is the second field after the command name in brackets.
      const size_t bracket = stat.rfind(')');
      if (bracket == std::string::npos || bracket + 2 > stat.size()) continue;
      const std::vector<std::string> fields = Split(stat.substr(bracket + 2), ' ');
      if (fields.size() < 2) continue;
      const std::string parent = fields[1];
      bool ours = parent == std::to_string(getpid());
      for (size_t i = 1; i + 1 < args.size(); ++i) ours |= args[i] == "--wait-for-parent" && args[i + 1] == parent;
      if (ours) pids.insert(std::stoi(name));
    }
    for (pid_t pid : pids) seen_.insert(pid);
    return pids;
  }

  bool WindowShown() {
    return RunProgram({"xdotool", "search", "--name", kTitle}, Options()).exitCode == 0;
  }

  ChildOptions Options() const {
    ChildOptions options;
    options.timeoutSeconds = 20;
    return options;
  }

  pid_t StartLauncher(const std::vector<std::string>& args = {"--quiet"}) {
    std::vector<std::string> argv = {Program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = Spawn(argv, env_, Install(), root_.Path() / "launcher.log", nullptr, nullptr);
    if (pid > 0) seen_.insert(pid);
    return pid;
  }

  // Ready: the wanted version installed, the window shown and the router
  // answering the copy that shows it (its log grows after the window came).
  bool WaitReady(const std::string& version, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    long mark = -1;
    while (Clock::now() < end) {
      LauncherPids();
      if (FirstLine(Install() / "version.txt") == version && WindowShown()) {
        if (mark < 0) mark = static_cast<long>(LineCount(Logs() / "router.log"));
        if (static_cast<long>(LineCount(Logs() / "router.log")) > mark) return true;
      }
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

  // Escape as a user presses it; where the page kept the key, the close box.
  void CloseWindow() {
    RunProgram({"xdotool", "key", "Escape"}, Options());
    for (int i = 0; i < 10 && !LauncherPids().empty(); ++i) std::this_thread::sleep_for(500ms);
    const ChildResult ids = RunProgram({"xdotool", "search", "--onlyvisible", "--name", kTitle}, Options());
    if (!ids.out.empty()) {
      RunProgram({"python3", SourceDir() + "/tools/x11/close_window.py", Split(ids.out, '\n').at(0)}, Options());
    }
  }

  // Every launcher of the installation ended and reaped, past the gap
  // between one that ends and its restart.
  bool WaitAllEnded(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    int quiet = 0;
    while (Clock::now() < end) {
      const bool running = !LauncherPids().empty();
      for (pid_t pid : seen_) Reap(pid, 0ms);
      quiet = running ? 0 : quiet + 1;
      if (quiet >= 6) break;
      std::this_thread::sleep_for(500ms);
    }
    if (quiet < 6) return false;
    for (pid_t pid : seen_) {
      if (!Reap(pid, 5s)) return false;
    }
    return true;
  }

  void ExpectCleanExits() {
    for (pid_t pid : seen_) {
      const auto it = status_.find(pid);
      if (it == status_.end()) {
        ADD_FAILURE() << "no exit status for launcher " << pid;
        continue;
      }
      EXPECT_TRUE(WIFEXITED(it->second)) << "launcher " << pid << " status " << it->second << "\n" << LauncherLog();
      if (WIFEXITED(it->second)) {
        EXPECT_EQ(WEXITSTATUS(it->second), 0) << "launcher " << pid << "\n" << LauncherLog();
      }
    }
  }

  std::string LauncherLog() const {
    const fs::path log = root_.Path() / "launcher.log";
    return fs::exists(log) ? ReadFileBytes(log) : std::string();
  }

  // Release files that differ from the installation (by SHA-1), and update
  // temporary folders left anywhere the launcher works.
  std::string CompareWithRelease() {
    return RunPython(R"(
import hashlib, os, sys
release, install, tmp = sys.argv[1:4]
def sha(p):
    return hashlib.sha1(open(p, 'rb').read()).hexdigest()
for folder, dirs, files in os.walk(release):
    for name in files:
        rel = os.path.relpath(os.path.join(folder, name), release)
        mine = os.path.join(install, rel)
        if not os.path.isfile(mine):
            print('missing', rel)
        elif sha(mine) != sha(os.path.join(folder, name)):
            print('differs', rel)
for top in (install, tmp):
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            if name.endswith('QU_Update'):
                print('left behind', os.path.join(folder, name))
)",
                     {(Demo() / "release").string(), Install().string(), Tmp().string()});
  }

  // Size and change time of every release file as installed.
  std::map<std::string, std::string> Stamps() {
    std::map<std::string, std::string> stamps;
    for (const auto& entry : fs::recursive_directory_iterator(Demo() / "release")) {
      if (!entry.is_regular_file()) continue;
      const fs::path rel = fs::relative(entry.path(), Demo() / "release");
      std::error_code ec;
      const auto size = fs::file_size(Install() / rel, ec);
      const auto time = fs::last_write_time(Install() / rel, ec).time_since_epoch().count();
      stamps[rel.string()] = std::to_string(size) + "@" + std::to_string(time);
    }
    return stamps;
  }

  TempDir root_;
  std::map<std::string, std::string> env_;
  pid_t servers_ = -1;
  int serversIn_ = -1;
  std::set<pid_t> seen_;
  std::map<pid_t, int> status_;
};

TEST_F(FirstRunRoadTest, UpdatesRestartsAndThenFindsNothingToDo) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(StartServers());
  if (IsSkipped()) return;

  // First run: 1.0.0.0 becomes 2.0.0.0, the launcher restarts and is ready.
  ASSERT_GT(StartLauncher(), 0);
  const bool ready = WaitReady("2.0.0.0", 120s);
  EXPECT_TRUE(ready) << "version " << FirstLine(Install() / "version.txt") << "\n" << LauncherLog();
  // The release published the planet list; the required packages (the
  // shared one and the one the machine's setting names) come in the
  // background, the others wait for the player's choice.
  EXPECT_TRUE(fs::is_regular_file(Install() / "program_data" / "planet_list.xbc"));
  EXPECT_TRUE(WaitForPlanets({"9999", "101"}, 120s)) << CheckPlanets({"9999", "101"}) << "\n" << LauncherLog();
  EXPECT_NE(CheckPlanets({"102"}), "OK") << "a package nobody chose was fetched";
  CloseWindow();
  ASSERT_TRUE(WaitAllEnded(60s)) << LauncherLog();
  ASSERT_TRUE(ready);
  EXPECT_GE(seen_.size(), 2u) << "no restart seen";
  ExpectCleanExits();
  EXPECT_EQ(CompareWithRelease(), "");
  EXPECT_GT(LineCount(Logs() / "download.log"), 0u) << "no zip copy was downloaded";

  // Second run: nothing to update, nothing rewritten, no restart.
  const auto stamps = Stamps();
  const size_t downloads = LineCount(Logs() / "download.log");
  seen_.clear();
  status_.clear();
  ASSERT_GT(StartLauncher(), 0);
  const bool readyAgain = WaitReady("2.0.0.0", 120s);
  EXPECT_TRUE(readyAgain) << LauncherLog();
  CloseWindow();
  ASSERT_TRUE(WaitAllEnded(60s)) << LauncherLog();
  EXPECT_EQ(seen_.size(), 1u) << "the launcher restarted although nothing changed";
  ExpectCleanExits();
  EXPECT_EQ(LineCount(Logs() / "download.log"), downloads) << ReadFileBytes(Logs() / "download.log");
  EXPECT_EQ(Stamps(), stamps);
  EXPECT_EQ(CompareWithRelease(), "");
  EXPECT_EQ(CheckPlanets({"9999", "101"}), "OK");
}

// The demo's router, asked as the launcher asks it: in maintenance while
// the demo's maintenance file says so, and again not once it says no more.
TEST_F(FirstRunRoadTest, TheDemoRouterFollowsItsMaintenanceFile) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(StartServers());
  if (IsSkipped()) return;
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in router{};
  router.sin_family = AF_INET;
  router.sin_port = htons(RouterConnector::kRouterPort);
  router.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The maintenance byte of one answer; -1 when none came within a second.
  const auto ask = [&]() -> int {
    const std::vector<uint8_t> request = RouterConnector::RequestVersionContext::BuildRequest();
    if (sendto(sock, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&router),
               sizeof router) != static_cast<ssize_t>(request.size())) {
      return -1;
    }
    pollfd ready{sock, POLLIN, 0};
    if (poll(&ready, 1, 1000) != 1) return -1;
    std::vector<uint8_t> answer(1500);
    const ssize_t n = recv(sock, answer.data(), answer.size(), 0);
    if (n <= static_cast<ssize_t>(RouterConnector::kHeaderSize) ||
        !RouterConnector::UnscrambleAnswer(answer.data(), static_cast<size_t>(n))) {
      return -1;
    }
    KelMemoryStream payload(answer.data() + RouterConnector::kHeaderSize,
                            static_cast<uint32_t>(n - static_cast<ssize_t>(RouterConnector::kHeaderSize)));
    RouterConnector::VersionInfo info;
    if (!RouterConnector::ReadAnswerPayload(payload, info) || info.version != Version(2, 0, 0, 0)) return -1;
    return info.maintenance;
  };
  const auto answersWith = [&](int maintenance) {
    for (int i = 0; i < 20; ++i) {
      if (ask() == maintenance) return true;
      std::this_thread::sleep_for(250ms);
    }
    return false;
  };
  EXPECT_TRUE(answersWith(0));
  WriteFileBytes(Demo() / "maintenance", "1\n");
  EXPECT_TRUE(answersWith(1));
  WriteFileBytes(Demo() / "maintenance", "0\n");
  EXPECT_TRUE(answersWith(0));
  close(sock);
}

// A launcher's child between its clone and its exec (the updater, a helper
// the launcher starts) shows the launcher's file and command line; the
// launcher reaps it, so the road must not wait for its exit status. A copy
// of the shell stands in for the launcher: its subshell is such a child.
TEST_F(FirstRunRoadTest, AChildOfALauncherIsNoLauncher) {
  fs::create_directories(Install());
  fs::copy_file("/bin/bash", Program());
  const pid_t launcher = StartLauncher({"-c", "(sleep 2; true); exit 0"});
  ASSERT_GT(launcher, 0);
  for (int i = 0; i < 6; ++i) {
    LauncherPids();
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(WaitAllEnded(30s));
  EXPECT_EQ(seen_, std::set<pid_t>{launcher});
  ExpectCleanExits();
}

}  // namespace
}  // namespace Kel::Test
