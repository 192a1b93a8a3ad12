// The game client stand-in, watched from outside: started as bin32/bin64
// "Quorvane.exe" in an installation root, its mutex probed with util-linux
// flock(1) on the lock file whose name the test builds itself, its end reaped
// with waitpid.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

// The test's own environment, copied into each client's environment before overrides are applied.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;

// A client started in a session of its own, killed and reaped if a test
// leaves it running.
class ClientProcess {
 public:
  // Builds argv with the program itself as the first element, merges the inherited environment
  // with env (entries in env win), and spawns the client in workDir as the leader of a new
  // session. If posix_spawn fails, pid_ is -1; Start reports this through Pid().
  ClientProcess(const std::string& program, const std::vector<std::string>& args,
                const std::string& workDir, const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // The char pointers point into argv and envText, which stay alive until the end of the
    // constructor and so outlast the posix_spawn call.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // Each entry is split at its first '=', so "A=b=c" gives key A and value "b=c"; entries
      // without '=' are dropped.
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : merged) envText.push_back(k + "=" + v);
    std::vector<char*> cenv;
    for (std::string& e : envText) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The _np call is a glibc extension that makes the child change into workDir; a later test
    // reads the client's cwd from /proc.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // POSIX_SPAWN_SETSID gives the child its own session, so its session id is its own pid and
    // differs from the test's.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attr, cargv.data(), cenv.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  // A client still running at the end of a test is killed and reaped, so no process or zombie
  // outlives its test.
  ~ClientProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
  }
  pid_t Pid() const { return pid_; }
  // A WNOHANG wait that returns 0 means the client still runs; any other result stores the status
  // and forgets the pid, so a later Reap only returns that status.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    status_ = status;
    pid_ = -1;
    return false;
  }
  // Waits (bounded by the test's watchdog) and reaps; the wait status.
  int Reap() {
    if (pid_ > 0) {
      int status = 0;
      EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
      status_ = status;
      pid_ = -1;
    }
    // -1 when the client was never started; otherwise the status recorded by the first successful
    // wait.
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// bin32 and bin64 each hold a Quorvane.exe symlink to the built client, and bin64 also holds
// Quorvane_test.exe; lock files live in a separate folder named through KEL_LOCK_DIR.
class GameClientStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* bin : {"bin32", "bin64"}) {
      fs::create_directories(root_.Path() / bin);
      fs::create_symlink(Program(), root_.Path() / bin / "Quorvane.exe");
    }
    fs::create_symlink(Program(), root_.Path() / "bin64" / "Quorvane_test.exe");
  }

  static std::string Program() { return T::BinaryDir() + "/tools/Quorvane.exe"; }
  std::string LockFile(const std::string& name) const {
    return (locks_.Path() / (name + ".lock")).string();
  }
  std::string Log() const { return (root_.Path() / "client.log").string(); }

  std::map<std::string, std::string> Env(const std::string& mode) const {
    return {{"KEL_LOCK_DIR", locks_.Str()}, {"KEL_FAKE_CLIENT_MODE", mode},
            {"KEL_FAKE_CLIENT_LOG", Log()}};
  }
  // The extra variables are added with insert, which keeps existing keys, so they cannot replace
  // the three base variables. Each client runs in root_ and gets "--run -fullscreen" unless other
  // arguments are given.
  std::unique_ptr<ClientProcess> Start(const std::string& rel, const std::string& mode,
                                       std::map<std::string, std::string> extra = {},
                                       const std::vector<std::string>& args = {"--run",
                                                                               "-fullscreen"}) {
    auto env = Env(mode);
    env.insert(extra.begin(), extra.end());
    auto p = std::make_unique<ClientProcess>((root_.Path() / rel).string(), args, root_.Str(), env);
    EXPECT_GT(p->Pid(), 0);
    return p;
  }

  // util-linux flock(1): true when some process holds the lock right now.
  bool Held(const std::string& name) const {
    // A missing lock file counts as not held. flock -n exits with 1 when it cannot take the lock
    // at once, and otherwise runs true and exits with 0.
    if (!fs::exists(LockFile(name))) return false;
    return T::RunProgram({"flock", "-n", LockFile(name), "true"}).exitCode == 1;
  }
  // Polls (bounded) until `done`; false when it never came true.
  template <typename F>
  static bool Eventually(F done) {
    // At most 1000 tries 10 ms apart, so roughly ten seconds plus the time spent in done.
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool LogHas(const std::string& text) const {
    return fs::exists(Log()) && T::ReadFileBytes(Log()).find(text) != std::string::npos;
  }
  // One field of the log's lines, read by Python's json module.
  std::string LogField(const std::string& event, const std::string& field) const {
    // Takes the first log line whose event matches and prints the field without a newline, joining
    // a list with single spaces; the output is empty when no line matches.
    return T::RunPython(R"(
import json, sys
for line in open(sys.argv[1]):
    d = json.loads(line)
    if d["event"] == sys.argv[2]:
        v = d[sys.argv[3]]
        print(" ".join(v) if isinstance(v, list) else v, end="")
        break
)",
                        {Log(), event, field});
  }

  T::TempDir root_;
  T::TempDir locks_;
};

TEST_F(GameClientStandInTest, HoldsItsMutexWhileItRunsAndReleasesItAtItsEnd) {
  const std::string stop = (root_.Path() / "stop").string();
  struct Case {
    const char* label;
    const char* exe;
    std::map<std::string, std::string> extra;
    std::string siteText;
    std::string mutex;
    int exitCode;
  };
  // bin64 and bin32 both use mutex Quorvane_0; the suffixed binary with host.index=3 in its
  // overrides and "dev02" in site.txt uses Quorvane_3_dev02. The second case also expects its
  // client to exit with 7.
  const Case cases[] = {
      {"bin64 default", "bin64/Quorvane.exe", {}, "", "Quorvane_0", 0},
      {"bin32 with exit code", "bin32/Quorvane.exe", {{"KEL_FAKE_CLIENT_EXIT", "7"}}, "",
       "Quorvane_0", 7},
      {"suffix, site and host index", "bin64/Quorvane_test.exe",
       {{"KEL_FAKE_CLIENT_OVERRIDES", (root_.Path() / "client.cfg").string()}}, "dev02",
       "Quorvane_3_dev02", 0},
  };
  T::WriteFileBytes(root_.Path() / "client.cfg", "host.index=3\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The stop file and site.txt from an earlier case are removed first, so each case starts
    // without them.
    fs::remove(stop);
    fs::remove(root_.Path() / "site.txt");
    if (!c.siteText.empty()) T::WriteFileBytes(root_.Path() / "site.txt", c.siteText);
    // In waitfile mode the client keeps running until the named file exists, so creating it ends
    // the client.
    auto client = Start(c.exe, "waitfile:" + stop, c.extra);
    ASSERT_TRUE(Eventually([&] { return Held(c.mutex); }));
    EXPECT_TRUE(client->Running());
    T::WriteFileBytes(stop, "");
    const int status = client->Reap();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    EXPECT_FALSE(Held(c.mutex));
  }
}

TEST_F(GameClientStandInTest, LogsItsCommandLineFolderAndSession) {
  const std::string stop = (root_.Path() / "stop").string();
  auto client = Start("bin64/Quorvane.exe", "waitfile:" + stop, {},
                      {"--run", "-quiet", "-windowmode"});
  ASSERT_TRUE(Eventually([&] { return LogHas("\"locked\""); }));
  const std::string pid = std::to_string(client->Pid());
  // The kernel's view of the same process.
  std::string cmdline = T::ReadFileBytes("/proc/" + pid + "/cmdline");
  for (char& ch : cmdline) {
    if (ch == '\0') ch = ' ';
  }
  EXPECT_EQ(cmdline, (root_.Path() / "bin64/Quorvane.exe").string() + " --run -quiet -windowmode ");
  EXPECT_EQ(fs::read_symlink("/proc/" + pid + "/cwd"), root_.Path());
  T::WriteFileBytes(stop, "");
  client->Reap();

  EXPECT_EQ(LogField("start", "argv"),
            (root_.Path() / "bin64/Quorvane.exe").string() + " --run -quiet -windowmode");
  EXPECT_EQ(LogField("start", "cwd"), root_.Str());
  EXPECT_EQ(LogField("start", "mutex"), "Quorvane_0");
  EXPECT_EQ(LogField("start", "sid"), pid);
  // The logged session id is the client's own pid, which follows from POSIX_SPAWN_SETSID, and
  // differs from the test's session.
  EXPECT_NE(LogField("start", "sid"), std::to_string(getsid(0)));
}

TEST_F(GameClientStandInTest, WithoutTheMutexItIsNeverHeld) {
  for (const char* mode : {"nomutex:300", "exitnow"}) {
    SCOPED_TRACE(mode);
    auto client = Start("bin64/Quorvane.exe", mode);
    // Running reaps the client once it has ended, so the Reap that follows returns the stored
    // status.
    while (client->Running()) {
      EXPECT_FALSE(Held("Quorvane_0"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int status = client->Reap();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(Held("Quorvane_0"));
    EXPECT_FALSE(LogHas("\"locked\""));
  }
}

TEST_F(GameClientStandInTest, ACrashAbandonsTheMutex) {
  auto client = Start("bin64/Quorvane.exe", "crash:200");
  EXPECT_TRUE(Eventually([&] { return LogHas("\"locked\""); }));
  const int status = client->Reap();
  // The client is expected to die by SIGKILL without the test sending one. The kernel drops its
  // flock lock at exit, so the lock is free although "released" is never logged.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_FALSE(Held("Quorvane_0"));
  EXPECT_FALSE(LogHas("\"released\""));
}

TEST_F(GameClientStandInTest, ReleasingEarlyKeepsTheProcessRunning) {
  // The client keeps running after it logs "released"; the destructor kills it at the end of the
  // test.
  auto client = Start("bin64/Quorvane.exe", "release-early:100:60000");
  ASSERT_TRUE(Eventually([&] { return LogHas("\"released\""); }));
  EXPECT_FALSE(Held("Quorvane_0"));
  EXPECT_TRUE(client->Running());
}

TEST_F(GameClientStandInTest, ALateMutexComesAfterTheStart) {
  auto client = Start("bin64/Quorvane.exe", "late:100:60000");
  ASSERT_TRUE(Eventually([&] { return Held("Quorvane_0"); }));
  const std::string log = T::ReadFileBytes(Log());
  // The "start" entry must come before "locked" in the log.
  EXPECT_LT(log.find("\"start\""), log.find("\"locked\""));
}

TEST_F(GameClientStandInTest, AnUnknownModeIsRefused) {
  // Each of these mode texts must make the client exit with status 2 and never take the lock.
  for (const char* mode : {"fly", "hold", "hold:x", "late:1", "crash:1:2"}) {
    SCOPED_TRACE(mode);
    auto client = Start("bin32/Quorvane.exe", mode);
    const int status = client->Reap();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_FALSE(Held("Quorvane_0"));
  }
}

}  // namespace

namespace {

TEST_F(GameClientStandInTest, ASecondClientWaitsForTheFirstOnesMutex) {
  const std::string stopFirst = (root_.Path() / "stop1").string();
  const std::string stopSecond = (root_.Path() / "stop2").string();
  auto first = Start("bin64/Quorvane.exe", "waitfile:" + stopFirst);
  ASSERT_TRUE(Eventually([&] { return Held("Quorvane_0"); }));
  // The second client starts from bin32 and uses the same mutex name, Quorvane_0.
  auto second = Start("bin32/Quorvane.exe", "waitfile:" + stopSecond);
  // Waits for a "start" entry after the first "locked" entry, which means the second client has
  // logged its start; the log is read twice on each poll.
  ASSERT_TRUE(Eventually([&] { return T::ReadFileBytes(Log()).find("\"start\"", T::ReadFileBytes(Log()).find("\"locked\"")) != std::string::npos; }));
  // Only the first one holds it.
  const std::string log = T::ReadFileBytes(Log());
  // The first and last "locked" are at the same place, so only one "locked" entry has been logged
  // so far.
  EXPECT_EQ(log.find("\"locked\""), log.rfind("\"locked\""));
  EXPECT_TRUE(second->Running());
  T::WriteFileBytes(stopFirst, "");
  EXPECT_EQ(WEXITSTATUS(first->Reap()), 0);
  // The second takes it over as soon as it is free.
  ASSERT_TRUE(Eventually([&] {
    const std::string text = T::ReadFileBytes(Log());
    // Two different positions mean a second "locked" entry, that is, the second client took the
    // lock after the first one exited.
    return text.find("\"locked\"") != text.rfind("\"locked\"");
  }));
  EXPECT_TRUE(Held("Quorvane_0"));
  T::WriteFileBytes(stopSecond, "");
  EXPECT_EQ(WEXITSTATUS(second->Reap()), 0);
  EXPECT_FALSE(Held("Quorvane_0"));
}

}  // namespace
