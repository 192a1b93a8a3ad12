// Exceptions that must end the process, seen from a child: one leaving a pool
// job that is not a Kel::Exception, and any leaving a periodic timer callback.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::ChildResult;
using Kel::Test::RunScenario;

TEST(DispatchFatalTest, ThrowingTimerCallbackIsAFatalStop) {
  ChildResult r = RunScenario({"timer_throws"});
  EXPECT_TRUE(r.signaled) << r.out << r.err;
  EXPECT_EQ(r.signal, SIGTRAP);  // the fatal stop's trap, not an abort
  EXPECT_EQ(r.out, "started\n");
}

TEST(DispatchFatalTest, ForeignExceptionFromAPoolJobEndsTheProcess) {
  ChildResult r = RunScenario({"pool_job_throws"});
  EXPECT_TRUE(r.signaled) << r.out << r.err;
  EXPECT_EQ(r.signal, SIGABRT);  // std::terminate
  EXPECT_EQ(r.out.find("survived"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("escaped from a job"), std::string::npos) << r.err;
}

}  // namespace
