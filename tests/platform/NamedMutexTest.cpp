// Named mutexes, checked against util-linux flock(1), /proc/locks and
// processes of their own.
#include "platform/NamedMutex.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/LastError.h"
#include "platform/Wait.h"
#include "tests/support/TestSupport.h"

// posix_spawnp gets this process's current environment, including KEL_LOCK_DIR set in SetUp, so
// spawned helpers use the same lock folder.
extern char** environ;

namespace Kel::Sys {
namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

// A program running in the background in a process group of its own, killed
// with its children and reaped when the object goes.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // args points into the strings of argv, so argv must outlive the spawn call below.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 together with POSIX_SPAWN_SETPGROUP makes the child lead a new group whose
    // id is its pid, so kill(-pid_) in Kill reaches flock and the sleep it started.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // If the spawn fails, pid_ stays -1: Pid() then fails the callers' ASSERT_GT checks and Kill
    // does nothing.
    if (posix_spawnp(&pid_, args[0], nullptr, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
  }
  ~Background() { Kill(); }
  // Kills the whole group and reaps the leader, so the holder has ended before Kill returns.
  // Setting pid_ to -1 makes a second call, such as the destructor's after an explicit Kill, do
  // nothing.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class NamedMutexTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary lock folder through KEL_LOCK_DIR, and TearDown removes the
  // variable so it does not reach later tests.
  void SetUp() override { ::setenv("KEL_LOCK_DIR", locks_.Str().c_str(), 1); }
  void TearDown() override { ::unsetenv("KEL_LOCK_DIR"); }

  std::string LockFile(const std::string& name) const {
    // Builds the path the same way the mutex code names its file, so probes hit the very file a
    // mutex locks.
    return (locks_.Path() / (SanitizeMutexName(name) + ".lock")).string();
  }
  // flock(1) -n on the file: 0 when it could take the lock, 1 when held.
  int FlockProbe(const std::string& name) const {
    return T::RunProgram({"flock", "-n", LockFile(name), "true"}).exitCode;
  }
  // Waits (bounded) until flock(1) cannot take the lock exclusively.
  bool WaitUntilHeld(const std::string& name) const {
    // Up to 500 tries at 10 ms, about 5 s. The existence check comes first so the probe does not
    // create the lock file itself before the holder has made it.
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(LockFile(name)) && FlockProbe(name) == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  T::TempDir locks_;
};

TEST(NamedMutexNameTest, NamesBecomeFileNamesThatStayInTheFolderAndNeverCollide) {
  struct Case {
    const char* label;
    std::string name;
    std::string file;
  };
  // '/', '.', blanks, NUL and non-ASCII bytes become %XX with uppercase hex, while letters,
  // digits, '_' and '-' stay as they are. '%' itself is escaped too, so "a/b" gives "a%2Fb" and
  // "a%2Fb" gives "a%252Fb", and the two can never share a file. Escaping dots stops ".." from
  // forming a parent path.
  const Case cases[] = {
      {"plain", "Trailgate_0_pro01", "Trailgate_0_pro01"},
      {"dash kept", "Quorvane_1_test-2", "Quorvane_1_test-2"},
      {"slash", "a/b", "a%2Fb"},
      {"parent", "../x", "%2E%2E%2Fx"},
      {"percent itself", "a%2Fb", "a%252Fb"},
      {"blank and dot", "a b.c", "a%20b%2Ec"},
      {"nul byte", std::string("a\0b", 3), "a%00b"},
      {"non-ASCII", "\xC3\xA9", "%C3%A9"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SanitizeMutexName(c.name), c.file);
  }
}

TEST_F(NamedMutexTest, CreatedMutexIsHeldForOtherProcessesUntilClosed) {
  const MutexHandle handle = CreateNamedMutex("Trailgate_0");
  ASSERT_NE(handle, kInvalidMutexHandle);
  // kErrorSuccess after create marks this process as the one that took the mutex, and flock now
  // finds the file held.
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_EQ(FlockProbe("Trailgate_0"), 1);

  // The kernel's lock table lists our exclusive flock on that file.
  struct stat st;
  ASSERT_EQ(::stat(LockFile("Trailgate_0").c_str(), &st), 0);
  const std::string locks = T::ReadFileBytes("/proc/locks");
  // Lines in /proc/locks carry the holder's pid between spaces, followed by the device:inode of
  // the locked file.
  const std::string needle = " " + std::to_string(::getpid()) + " ";
  bool listed = false;
  for (size_t pos = locks.find(needle); pos != std::string::npos; pos = locks.find(needle, pos + 1)) {
    // For a match on the first line rfind returns npos, and npos + 1 wraps to 0, the start of the
    // text.
    const size_t lineStart = locks.rfind('\n', pos) + 1;
    // For a match on the last line, find returns npos, so substr takes the rest of the text.
    const std::string line = locks.substr(lineStart, locks.find('\n', pos) - lineStart);
    if (line.find("FLOCK") != std::string::npos && line.find("WRITE") != std::string::npos &&
        line.find(":" + std::to_string(st.st_ino) + " ") != std::string::npos) {
      listed = true;
    }
  }
  EXPECT_TRUE(listed) << locks;

  EXPECT_TRUE(CloseNamedMutex(handle));
  EXPECT_EQ(FlockProbe("Trailgate_0"), 0);
}

TEST_F(NamedMutexTest, MutexHeldElsewhereExistsAndIsAcquiredWhenItsHolderDies) {
  // flock -o holds the file exclusively and closes its descriptor before running sleep, so only
  // flock itself holds the lock and killing the group frees it.
  Background holder({"flock", "-o", LockFile("Trailgate_0"), "sleep", "30"});
  ASSERT_GT(holder.Pid(), 0);
  ASSERT_TRUE(WaitUntilHeld("Trailgate_0"));

  // Create still hands back a usable handle, but kErrorAlreadyExists says another process holds
  // it, and a 20 wait times out.
  const MutexHandle handle = CreateNamedMutex("Trailgate_0");
  ASSERT_NE(handle, kInvalidMutexHandle);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_EQ(WaitNamedMutex(handle, 20), kWaitTimeout);

  // Open succeeds here because somebody holds the mutex.
  const MutexHandle opened = OpenNamedMutex("Trailgate_0");
  EXPECT_NE(opened, kInvalidMutexHandle);
  if (opened != kInvalidMutexHandle) CloseNamedMutex(opened);

  // Killed without releasing: the waiter gets the mutex.
  holder.Kill();
  EXPECT_EQ(WaitNamedMutex(handle, 10000), kWaitObject0);
  // After the holder dies, the wait takes the mutex. Release drops the lock while the handle stays
  // open until CloseNamedMutex.
  EXPECT_EQ(FlockProbe("Trailgate_0"), 1);
  EXPECT_TRUE(ReleaseNamedMutex(handle));
  EXPECT_EQ(FlockProbe("Trailgate_0"), 0);
  CloseNamedMutex(handle);
}

TEST_F(NamedMutexTest, InfiniteWaitReturnsOnceTheHolderEnds) {
  Background holder({"flock", "-o", LockFile("m"), "sleep", "30"});
  ASSERT_TRUE(WaitUntilHeld("m"));
  const MutexHandle handle = CreateNamedMutex("m");
  ASSERT_NE(handle, kInvalidMutexHandle);
  // The killer thread frees the mutex 50 ms in, while the main thread is blocked in the infinite
  // wait. It is joined only after the wait returns.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.Kill();
  });
  EXPECT_EQ(WaitNamedMutex(handle, kInfinite), kWaitObject0);
  killer.join();
  CloseNamedMutex(handle);
}

TEST_F(NamedMutexTest, OpenFindsOnlyAMutexSomebodyHolds) {
  EXPECT_EQ(OpenNamedMutex("nobody"), kInvalidMutexHandle);
  // Open never creates: a name nobody holds fails with kErrorFileNotFound.
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // A lock file left behind by an ended holder is no mutex.
  T::WriteFileBytes(LockFile("left"), "");
  EXPECT_EQ(OpenNamedMutex("left"), kInvalidMutexHandle);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // A shared lock is not a holder either.
  Background shared({"flock", "-s", "-o", LockFile("left"), "sleep", "30"});
  ASSERT_TRUE(WaitUntilHeld("left"));
  EXPECT_EQ(OpenNamedMutex("left"), kInvalidMutexHandle);
  shared.Kill();

  const MutexHandle owner = CreateNamedMutex("held");
  ASSERT_NE(owner, kInvalidMutexHandle);
  // Opening a mutex held by this same process succeeds and sets kErrorSuccess.
  const MutexHandle opened = OpenNamedMutex("held");
  EXPECT_NE(opened, kInvalidMutexHandle);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  CloseNamedMutex(opened);
  CloseNamedMutex(owner);
}

TEST_F(NamedMutexTest, OpeningNeverMakesAnOwnersCreateSeeAnotherHolder) {
  // One thread keeps probing while another takes and drops the mutex through
  // fresh handles: a probe that locked, even briefly, would make some of
  // those creates report "already exists".
  std::atomic<bool> stop{false};
  std::atomic<int> probes{0};
  std::thread prober([&] {
    // The cap of 200000 probes bounds the thread even if stop is never set.
    for (int i = 0; i < 200000 && !stop.load(); ++i) {
      const MutexHandle h = OpenNamedMutex("busy");
      if (h != kInvalidMutexHandle) CloseNamedMutex(h);
      ++probes;
    }
  });
  // Waits, up to about 1 s, until the prober has made 10 probes, so the creates below overlap
  // probing.
  for (int i = 0; i < 1000 && probes.load() < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int notOwned = 0;
  // No other code takes "busy", so all 2000 create rounds must report kErrorSuccess.
  for (int i = 0; i < 2000 && !stop.load(); ++i) {
    const MutexHandle h = CreateNamedMutex("busy");
    ASSERT_NE(h, kInvalidMutexHandle);
    if (GetLastError() != kErrorSuccess) ++notOwned;
    CloseNamedMutex(h);
  }
  stop = true;
  prober.join();
  EXPECT_EQ(notOwned, 0);
}

TEST_F(NamedMutexTest, HandlesAreNotInheritedByStartedPrograms) {
  const MutexHandle handle = CreateNamedMutex("Trailgate_0");
  ASSERT_NE(handle, kInvalidMutexHandle);
  // The child shell lists its own descriptors. ls -l shows their targets, so a lock descriptor
  // passed on to it would show up under the lock file's name.
  const T::ChildResult r = T::RunProgram({"sh", "-c", "ls -l /proc/$$/fd"});
  EXPECT_EQ(r.out.find("Trailgate_0.lock"), std::string::npos) << r.out;
  CloseNamedMutex(handle);
}

TEST_F(NamedMutexTest, HostileNamesStayInsideTheLockFolder) {
  const MutexHandle handle = CreateNamedMutex("../../escape");
  ASSERT_NE(handle, kInvalidMutexHandle);
  // "../../escape" ends up escaped as a single file inside the lock folder, and nothing appears
  // two levels up.
  EXPECT_TRUE(fs::exists(locks_.Path() / "%2E%2E%2F%2E%2E%2Fescape.lock"));
  EXPECT_FALSE(fs::exists(locks_.Path().parent_path().parent_path() / "escape.lock"));
  CloseNamedMutex(handle);
}

TEST(NamedMutexFolderTest, FolderComesFromTheEnvironmentAndIsPrivate) {
  T::TempDir root;
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // Lookup order is KEL_LOCK_DIR with a trailing slash dropped, then XDG_RUNTIME_DIR/kel, then
  // TMPDIR/kel-<euid>. A variable set to "" counts as unset. Each case runs in a child, so the
  // folder is worked out in a fresh process with exactly that environment.
  const Case cases[] = {
      {"lock folder variable", {{"KEL_LOCK_DIR", root.Str() + "/given/"}, {"XDG_RUNTIME_DIR", root.Str()}},
       root.Str() + "/given"},
      {"runtime folder", {{"KEL_LOCK_DIR", ""}, {"XDG_RUNTIME_DIR", root.Str() + "/run"}},
       root.Str() + "/run/kel"},
      {"temporary folder", {{"KEL_LOCK_DIR", ""}, {"XDG_RUNTIME_DIR", ""}, {"TMPDIR", root.Str()}},
       root.Str() + "/kel-" + uid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    T::ChildOptions options;
    options.env = c.env;
    const T::ChildResult r = T::RunScenario({"mutex_folder"}, options);
    EXPECT_EQ(r.out, c.expected + "\n");
  }
  struct stat st;
  // The temporary folder must be exactly 0700, while the runtime folder only has to deny group and
  // others.
  ASSERT_EQ(::stat((root.Str() + "/kel-" + uid).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root.Str() + "/run/kel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// Names too long for a file name become a prefix, "~" and a digest: short
// enough, the same every time, different for names that differ anywhere, and
// never cut inside a "%XX".
TEST(NamedMutexNameTest, LongNamesGiveShortFileNamesOfTheirOwn) {
  // 262 characters is longer than a file stem may be. The result must keep the readable prefix,
  // contain "~", stay the same on every call, and change when either the first or the last
  // character differs.
  const std::string base = "Trailgate_0_" + std::string(250, 'a');
  const std::string file = SanitizeMutexName(base);
  EXPECT_LE(file.size(), kMaxMutexFileStem);
  EXPECT_EQ(file.rfind("Trailgate_0_aaaa", 0), 0u) << file;
  EXPECT_NE(file.find('~'), std::string::npos);
  EXPECT_EQ(SanitizeMutexName(base), file);
  EXPECT_NE(SanitizeMutexName(base + "b"), file);
  EXPECT_NE(SanitizeMutexName("b" + base.substr(1)), file);
  // A name exactly kMaxMutexFileStem long is kept as it is, and one more character forces
  // shortening.
  const std::string exact(kMaxMutexFileStem, 'x');
  EXPECT_EQ(SanitizeMutexName(exact), exact);
  EXPECT_NE(SanitizeMutexName(exact + "x"), exact + "x");
  // Each '/' escapes to "%2F", three characters, after shift plain 'a's. The prefix before '~'
  // minus shift must be a multiple of 3, so the cut falls between whole escapes; with shift 1 the
  // prefix looks like "a%2F%2F...", of length 1+3k.
  for (size_t shift = 0; shift < 3; ++shift) {
    SCOPED_TRACE(shift);
    const std::string escaped = SanitizeMutexName(std::string(shift, 'a') + std::string(100, '/'));
    ASSERT_LE(escaped.size(), kMaxMutexFileStem);
    const std::string prefix = escaped.substr(0, escaped.find('~'));
    EXPECT_EQ((prefix.size() - shift) % 3, 0u) << prefix;
  }
  // A real lock can be made with such a name.
  T::TempDir locks;
  T::ChildOptions options;
  options.env = {{"KEL_LOCK_DIR", locks.Str()}};
  // A helper process locks the long name in its own lock folder, and the lock file appears under
  // the shortened stem.
  const T::ChildResult r = T::RunScenario({"hold_mutex", base, "0"}, options);
  EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(locks.Path() / (file + ".lock")));
}

TEST(NamedMutexFolderTest, AFileWhereTheFolderBelongsIsAnError) {
  T::TempDir root;
  T::WriteFileBytes(root.Path() / "locks", "a file");
  T::ChildOptions options;
  options.env = {{"KEL_LOCK_DIR", root.Str() + "/locks"}};
  const T::ChildResult r = T::RunScenario({"mutex_folder"}, options);
  // A regular file where the folder should be is reported as kErrnoBit OR'ed with ENOTDIR, not as
  // a mapped number.
  EXPECT_EQ(r.out, "error=" + std::to_string(kErrnoBit | ENOTDIR) + "\n");
}

TEST(NamedMutexFolderTest, TemporaryFolderOpenToOthersIsRefused) {
  T::TempDir root;
  const std::string folder = root.Str() + "/kel-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // chmod runs after mkdir because the umask may strip bits that mkdir was given. The helper must
  // then refuse the widened folder with kErrorAccessDenied.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  T::ChildOptions options;
  options.env = {{"KEL_LOCK_DIR", ""}, {"XDG_RUNTIME_DIR", ""}, {"TMPDIR", root.Str()}};
  const T::ChildResult r = T::RunScenario({"mutex_folder"}, options);
  EXPECT_EQ(r.out, "error=" + std::to_string(kErrorAccessDenied) + "\n");
}

TEST_F(NamedMutexTest, ScenarioHolderIsSeenByTheNextProcess) {
  // The helper holds the mutex for a while; a second helper finds it taken.
  Background holder({std::getenv("KEL_TEST_HELPER"), "hold_mutex", "Trailgate_0", "30"});
  ASSERT_TRUE(WaitUntilHeld("Trailgate_0"));
  const T::ChildResult second = T::RunScenario({"hold_mutex", "Trailgate_0", "0"});
  // The second helper finds the mutex taken and prints 183, the number that EEXIST maps to.
  EXPECT_EQ(second.out, "exists 183\n");
  holder.Kill();
  // Once the first helper is killed and reaped, a new process owns the mutex at once.
  const T::ChildResult third = T::RunScenario({"hold_mutex", "Trailgate_0", "0"});
  EXPECT_EQ(third.out, "owned\n");
}

}  // namespace
}  // namespace Kel::Sys
