// Fatal stops: the crash line and how the process ends.
#include "core/FatalStop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

TEST(FatalStopTest, CrashLineReplacesAndIsCut) {
  // Clears the crash line so the test does not depend on what ran before, and again at the end for
  // what runs after.
  ResetCrashInfoForTesting();
  EXPECT_EQ(GetCrashInfoLine(), "");
  SetCrashInfo("first");
  // Each SetCrashInfo replaces the earlier text.
  SetCrashInfo("old new");
  EXPECT_EQ(GetCrashInfoLine(), "CrashInfo=old new\r\n");
  SetCrashInfo("");
  EXPECT_EQ(GetCrashInfoLine(), "CrashInfo=\r\n");
  const std::string longText(5000, 'x');
  SetCrashInfo(longText);
  const std::string_view line = GetCrashInfoLine();
  // The whole line is cut to 1024 bytes: 10 for "CrashInfo=", 1012 of the 5000 x's and 2 for the
  // line end.
  EXPECT_EQ(line.size(), 1024u);
  EXPECT_EQ(line.substr(0, 10), "CrashInfo=");
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  SetCrashFlags(1);
  SetCrashFlags(0);
  // A later 0 does not clear a flag set earlier.
  EXPECT_EQ(GetCrashFlags(), 1u);
  ResetCrashInfoForTesting();
}

TEST(FatalStopTest, EndsByTrapWithTheCrashLine) {
  for (const std::string text : {"1", "", "KelThread Net2"}) {
    Kel::Test::ChildResult r = Kel::Test::RunScenario({"fatal_stop", text, "--report"});
    EXPECT_TRUE(r.signaled) << r.err;
    EXPECT_EQ(r.signal, SIGTRAP);
    // With --report the child prints the crash line as set, then the flags, before the trap ends
    // it.
    EXPECT_EQ(r.out, "CrashInfo=" + text + "\r\nflags=1\n");
  }
}

TEST(FatalStopTest, EndsByTrapWithoutAnyHandler) {
  Kel::Test::ChildResult r = Kel::Test::RunScenario({"fatal_stop", "0"});
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.signal, SIGTRAP);
}

}  // namespace
