// Exceptions that leave a ManualDispatcher's Dispatch, seen from a child
// process: only a Kel::Exception with catching on is survived.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::ChildResult;
using Kel::Test::RunScenario;

// Each case runs the scenario in a child process, so an exception that ends in std::terminate
// aborts only the child while the parent reads its exit status, signal and output.
TEST(ManualDispatcherFatalTest, OnlyACaughtKelExceptionIsSurvived) {
  struct Case {
    const char* setting;
    const char* kind;
    bool survives;
  };
  const Case cases[] = {
      {"catch", "kel", true},
      {"catch", "std", false},
      {"nocatch", "kel", false},
      {"nocatch", "std", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.kind);
    ChildResult r = RunScenario({"manual_dispatcher_throws", c.setting, c.kind});
    // The expected output shows how far the child got: "posted" is printed before the pump, and
    // "survived" only once Dispatch has returned.
    if (c.survives) {
      EXPECT_TRUE(r.exited) << r.err;
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, "posted\nsurvived\n");
    } else {
      // When the child dies by a signal, its stdout and stderr go into the failure message to show
      // where it stopped.
      EXPECT_TRUE(r.signaled) << r.out << r.err;
      EXPECT_EQ(r.signal, SIGABRT);  // std::terminate
      EXPECT_EQ(r.out, "posted\n");
      EXPECT_NE(r.err.find("escaped from the dispatcher"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
