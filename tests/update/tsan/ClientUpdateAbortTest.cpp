// The user's abort racing a client update on its own thread: whenever it
// lands (before the list is fetched, during the comparison, between and
// during downloads, while the result is posted), the update ends with exactly
// one result and leaves no temporary folder behind.
#include <gtest/gtest.h>

#include <string>

#include "platform/Thread.h"
#include "tests/update/ClientUpdateFixture.h"

namespace {

using namespace Kel::Test::ClientUpdateTesting;

class ClientUpdateAbortTest : public ClientUpdateFixture {};

TEST_F(ClientUpdateAbortTest, AbortAtAnyMomentPostsOneResult) {
  for (int i = 0; i < 12; ++i) Release("data/f" + std::to_string(i) + ".bin", RandomBytes(20000, 100 + i));
  Serve({"/good"});
  UM::SetInstallStep([](UM::UpdateRun& run) { return run.codeCandidate; });
  for (uint32_t delay = 0; delay < 80; delay += 8) {
    SCOPED_TRACE(delay);
    RecordingWindowLink link;
    UM::StartClientUpdate(std::make_shared<Kel::ThreadJob>());
    Kel::Sys::SleepMilliseconds(delay);
    UM::StopClientUpdate();
    ASSERT_TRUE(link.WaitFor(1));
    pool_.PostAndWait([] {});
    const auto messages = link.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // An update that got through before the abort may still end well.
    EXPECT_TRUE(messages[0].wParam == UM::kResultAborted || messages[0].wParam == UM::kResultDone);
    EXPECT_EQ(UM::GetCurrentOperation(), UM::kOperationNone);
    EXPECT_EQ(UpdateFolders(), 0);
  }
}

TEST_F(ClientUpdateAbortTest, ANewUpdateIsNotEndedByTheOneItReplaced) {
  Release("a.bin", RandomBytes(30000, 200));
  Serve({"/good"});
  UM::SetInstallStep([](UM::UpdateRun& run) { return run.codeCandidate; });
  RecordingWindowLink link;
  UM::StartClientUpdate(std::make_shared<Kel::ThreadJob>());
  UM::StopClientUpdate();
  UM::StartClientUpdate(std::make_shared<Kel::ThreadJob>());
  EXPECT_FALSE(UM::IsClientUpdateAborted());
  ASSERT_TRUE(link.WaitFor(2));
  pool_.PostAndWait([] {});
  const auto messages = link.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].wParam, UM::kResultAborted);
  EXPECT_EQ(messages[1].wParam, UM::kResultDone);
  EXPECT_EQ(UM::GetCurrentOperation(), UM::kOperationNone);
}

}  // namespace
