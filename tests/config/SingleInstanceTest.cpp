// The single-instance rule across processes, with util-linux flock(1) and
// lslocks as witnesses, and the instance mutex name.
#include "config/SingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

TEST(InstanceMutexNameTest, NameHostIndexAndEnvironment) {
  struct Row {
    const char* site;
    const char* hostIndex;  // nullptr: not set
    bool withEnvironment;
    const char* expected;
  };
  const Row rows[] = {
      {"", nullptr, true, "Quorvane_0"},
      {"pro01", nullptr, true, "Quorvane_0_pro01"},
      {"pro01", nullptr, false, "Quorvane_0"},
      {"test-2", "7", true, "Quorvane_7_test-2"},
      {"test-2", "7", false, "Quorvane_7"},
      {"", "-1", true, "Quorvane_-1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    SetSiteNameForTesting(r.site);
    ApplyOptionOverrides({std::string("host.index=") + (r.hostIndex ? r.hostIndex : "0")});
    EXPECT_EQ(BuildInstanceMutexName(r.withEnvironment, "Quorvane"), r.expected);
  }
  ApplyOptionOverrides({"host.index=0"});
  SetSiteNameForTesting("");
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Runs a shell script in the installation, with $H the helper program and
  // $L the lock folder. Every wait in the scripts is bounded.
  std::string Shell(const std::string& script) {
    T::ChildOptions options;
    options.workDir = install_.Str();
    options.env = {{"H", std::getenv("KEL_TEST_HELPER")}, {"KEL_LOCK_DIR", Locks()}, {"L", Locks()}};
    const T::ChildResult r = T::RunProgram({"sh", "-c", script}, options);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    return r.out;
  }
  std::string Locks() const { return install_.Str() + "/locks"; }

  T::TempDir install_;
};

// Starts a holder in the background and waits until it has answered.
const char kStartHolder[] =
    "\"$H\" single_instance 0 '' 4294967295 1 1 30 > holder.out 2>&1 &\n"
    "holder=$!\n"
    "for i in $(seq 400); do grep -q acquired holder.out && break; sleep 0.025; done\n"
    "cat holder.out\n";

TEST_F(SingleInstanceTest, SecondCopyIsRefusedWhileTheFirstRunsAndAdmittedAfterItDied) {
  T::WriteFileBytes(install_.Path() / "site.txt", "test-2");
  const std::string out = Shell(std::string(kStartHolder) +
                                "flock -n \"$L/kel_0_test-2.lock\" true; echo flock=$?\n"
                                "lslocks -n -o PID,PATH | grep -q \"^ *$holder .*kel_0_test-2.lock\"; "
                                "echo listed=$?\n"
                                "\"$H\" single_instance 0 '' 4294967295 1 1 0\n"
                                "kill -9 $holder; wait $holder\n"
                                "\"$H\" single_instance 0 '' 4294967295 1 1 0\n");
  EXPECT_EQ(out,
            "acquired=1\n"
            "flock=1\n"     // flock(1) cannot take it: the holder has it
            "listed=0\n"    // and the kernel lists the holder's lock on that file
            "acquired=0\n"  // the second copy is refused
            "acquired=1\n"  // after the holder died without releasing
  );
}

TEST_F(SingleInstanceTest, LockHeldByAnotherProgramRefusesOrWaits) {
  // flock(1) holds the instance lock; the copy that does not wait is refused
  // at once, one that waits briefly times out, one that waits long enough gets
  // it when the holder is killed.
  const std::string out = Shell(
      "mkdir -p \"$L\"\n"
      "flock -o \"$L/kel_0.lock\" sleep 30 > /dev/null 2>&1 &\n"
      "holder=$!\n"
      "for i in $(seq 400); do flock -n \"$L/kel_0.lock\" true || break; sleep 0.025; done\n"
      "\"$H\" single_instance 0 '' 4294967295 1 1 0\n"
      "\"$H\" single_instance 1 '' 50 1 1 0\n"
      "(sleep 0.2; kill -9 $(cat /proc/$holder/task/*/children) $holder) &\n"
      "\"$H\" single_instance 1 '' 20000 1 1 0\n"
      "wait\n");
  EXPECT_EQ(out, "acquired=0\nacquired=0\nacquired=1\n");
}

TEST_F(SingleInstanceTest, WithoutKeepTheMutexIsReleasedAtOnce) {
  const std::string out = Shell(
      "\"$H\" single_instance 0 Solo 4294967295 0 0 30 > holder.out 2>&1 &\n"
      "holder=$!\n"
      "for i in $(seq 400); do grep -q acquired holder.out && break; sleep 0.025; done\n"
      "cat holder.out\n"
      "flock -n \"$L/Solo_0.lock\" true; echo flock=$?\n"
      "kill -9 $holder; wait $holder; true\n");
  EXPECT_EQ(out, "acquired=1\nflock=0\n");
}

// A site name of 250 letters makes a mutex name too long for a file name. It
// still gives a lock of its own: one copy runs, a second is refused as
// running, and a name that differs only in its last letter is another lock.
TEST_F(SingleInstanceTest, LongSiteNameStillGivesALockOfItsOwn) {
  const std::string site(250, 'a');
  T::WriteFileBytes(install_.Path() / "site.txt", site);
  T::TempDir other;
  T::WriteFileBytes(other.Path() / "site.txt", site.substr(1) + "b");
  const std::string out = Shell(
      "\"$H\" instance_lock 30 > holder.out 2>&1 &\n"
      "holder=$!\n"
      "for i in $(seq 400); do grep -q . holder.out && break; sleep 0.025; done\n"
      "cat holder.out\n"
      "\"$H\" instance_lock 0\n"
      "(cd '" + other.Str() + "' && \"$H\" instance_lock 0)\n"
      "ls \"$L\" | awk '{ print length($0) <= 255 ? \"fits\" : \"too long\" }' | sort | uniq -c\n"
      "kill -9 $holder; wait $holder; true\n");
  EXPECT_EQ(out,
            "acquired\n"
            "running\n"
            "acquired\n"
            "      2 fits\n");
}

// A lock folder that cannot be used (a file in its place) is an error that
// names the folder and its cause; it is never taken for another copy.
TEST_F(SingleInstanceTest, LockThatCannotBeMadeIsAnErrorWithItsCause) {
  T::WriteFileBytes(Locks(), "a file where the lock folder belongs");
  T::ChildOptions options;
  options.workDir = install_.Str();
  options.env = {{"KEL_LOCK_DIR", Locks()}};
  const T::ChildResult r = T::RunScenario({"instance_lock", "0"}, options);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
  EXPECT_EQ(r.out.rfind("failed=", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("cannot be made in \"" + Locks() + "\": Not a directory"), std::string::npos)
      << r.err;
}

}  // namespace
