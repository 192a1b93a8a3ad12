// Starting a worker while another one is current, seen from a child process.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/TestSupport.h"

namespace {

// The scenario's arguments are the two worker names. The child must stop on SIGTRAP, and its
// stdout must show the first start followed by one crash line naming both workers in argument
// order, ending in CRLF.
TEST(WorkerControllerFatalTest, SecondStartIsAFatalStopNamingBothWorkers) {
  Kel::Test::ChildResult r =
      Kel::Test::RunScenario({"worker_double_start", "Verifying local data", "Updating"});
  EXPECT_TRUE(r.signaled) << r.out << r.err;
  EXPECT_EQ(r.signal, SIGTRAP);
  EXPECT_EQ(r.out, "first started\nCrashInfo=Verifying local data Updating\r\nflags=0\n");
}

// An unknown download mode also stops the child with SIGTRAP, but nothing follows "CrashInfo=" on
// its crash line, so the stop carries no text.
TEST(WorkerControllerFatalTest, DownloadOfAnUnknownModeIsAFatalStopWithoutText) {
  Kel::Test::ChildResult r = Kel::Test::RunScenario({"download_bad_mode"});
  EXPECT_TRUE(r.signaled) << r.out << r.err;
  EXPECT_EQ(r.signal, SIGTRAP);
  EXPECT_EQ(r.out, "starting\nCrashInfo=\r\nflags=0\n");
}

}  // namespace
