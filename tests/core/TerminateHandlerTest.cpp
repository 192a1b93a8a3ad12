// Abnormal ends become fatal stops with an empty crash text, seen from
// outside in a process of their own.
#include "core/TerminateHandler.h"

#include <csignal>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

namespace T = ::Kel::Test;

TEST(TerminateHandlerTest, EveryAbnormalEndStopsWithAnEmptyCrashText) {
  for (const char* how : {"terminate", "abort", "purecall", "throw"}) {
    SCOPED_TRACE(how);
    const T::ChildResult r = T::RunScenario({"abnormal_end", how});
    // The stale text was replaced, so the line ends right after "=".
    EXPECT_EQ(r.out, "CrashInfo=\r\nflags=0\n");
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.signal, SIGTRAP);
  }
}

}  // namespace
