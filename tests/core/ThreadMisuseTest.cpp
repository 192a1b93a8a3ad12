// Misuse of threads and locks ends the process with a fatal stop, seen from a
// child process: the trap signal and the crash line at that moment.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::ChildResult;
using Kel::Test::RunScenario;

// One fatal scenario: the label SCOPED_TRACE shows on failure, the arguments handed to
// RunScenario, and the exact stdout expected from the child.
struct FatalCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;  // everything the child printed, the crash line last
};

// Each case must end by SIGTRAP with stdout matching exactly, so extra output or a missing "\r\n"
// fails. In the attach cases the two name arguments appear after "CrashInfo=" joined by a space,
// so an empty first name leaves a leading space.
TEST(ThreadMisuseTest, FatalStopsWithTheirCrashLines) {
  const FatalCase cases[] = {
      {"lock in zeroed memory", {"lock_zeroed"}, "locking\nCrashInfo=\r\n"},
      {"lock after destruction", {"lock_after_destroy"}, "locking\nCrashInfo=\r\n"},
      {"unlock after destruction", {"lock_after_destroy", "unlock"}, "unlocking\nCrashInfo=\r\n"},
      {"unlock by a thread that does not hold it", {"unlock_non_owner"},
       "unlocking\nCrashInfo=\r\n"},
      {"join time-out", {"join", "100", "3000"}, "joining\nCrashInfo=\r\n"},
      {"destroying a thread never resumed", {"destroy_unresumed"}, "destroying\nCrashInfo=\r\n"},
      {"self-join", {"self_join"}, "joining self\nCrashInfo=\r\n"},
      {"second attach", {"attach_twice", "", "Second"}, "attached\nCrashInfo= Second\r\n"},
      {"second attach, both named", {"attach_twice", "UI", "Again"},
       "attached\nCrashInfo=UI Again\r\n"},
      {"attach of a started thread", {"attach_started_thread"}, "CrashInfo=Net2 Again\r\n"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunScenario(c.args);
    // Printing out and err on failure shows what the child wrote when it exited rather than
    // trapped.
    EXPECT_TRUE(r.signaled) << r.out << r.err;
    EXPECT_EQ(r.signal, SIGTRAP);
    EXPECT_EQ(r.out, c.out);
  }
}

// The same scenario as the join time-out case with its two numbers swapped large for small; here
// the join returns and the child exits 0 after printing "joined 0".
TEST(ThreadMisuseTest, JoinWithinTheLimitReturnsNormally) {
  ChildResult r = RunScenario({"join", "5000", "100"});
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "joining\njoined 0\n");
}

// An escaping exception ends the child by SIGABRT rather than SIGTRAP, prints nothing to stdout,
// and names "escaped" on stderr.
TEST(ThreadMisuseTest, ExceptionLeavingAThreadEndsTheProcess) {
  ChildResult r = RunScenario({"thread_throws"});
  EXPECT_TRUE(r.signaled) << r.out << r.err;
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("escaped"), std::string::npos) << r.err;
}

}  // namespace
