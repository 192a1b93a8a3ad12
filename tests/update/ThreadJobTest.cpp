// A job's flags, callbacks and failure decision, on one thread.
#include "update/ThreadJob.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Kel::ThreadJob;

// Calls Fail inside the handler of `error`, as a job's thread does.
template <typename Error>
bool FailWith(ThreadJob& job, const Error& error) {
  // The throw and catch give Fail an exception in flight. When Fail rethrows it, as the
  // propagation test expects, the exception leaves FailWith.
  try {
    throw error;
  } catch (...) {
    return job.Fail();
  }
}

class ThreadJobTest : public ::testing::Test {
 protected:
  // No test here hooks a job late; keep an unhooked Fail short.
  void SetUp() override { ThreadJob::SetHookWaitForTesting(20); }
  // The hook wait is set on the class, not on a job, so it goes back to 0 after each test rather
  // than staying at 20 for later tests.
  void TearDown() override { ThreadJob::SetHookWaitForTesting(0); }
};

TEST_F(ThreadJobTest, NewJobHasClearFlagsAndAFreshProgressRecord) {
  ThreadJob job;
  EXPECT_FALSE(job.IsAborted());
  EXPECT_FALSE(job.IsFinished());
  EXPECT_FALSE(job.HasFailed());
  ASSERT_NE(job.GetProgress(), nullptr);
  EXPECT_EQ(job.GetProgress()->GetTotal(), 0u);
  // Repeated calls give the same record, and another job has its own.
  EXPECT_EQ(job.GetProgress(), job.GetProgress());
  ThreadJob other;
  EXPECT_NE(other.GetProgress(), job.GetProgress());
}

TEST_F(ThreadJobTest, FinishedCallbacksRunInOrderAndLateOnesAtOnce) {
  ThreadJob job;
  std::vector<std::string> calls;
  job.AddFinishedCallback([&] { calls.push_back("first"); });
  job.AddFinishedCallback([&] { calls.push_back("second"); });
  EXPECT_TRUE(calls.empty());
  // SetFinished runs the callbacks added so far, in the order they were added.
  job.SetFinished();
  EXPECT_TRUE(job.IsFinished());
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  // A callback added after the finish runs at once, inside AddFinishedCallback.
  job.AddFinishedCallback([&] { calls.push_back("late"); });
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "late"}));
}

TEST_F(ThreadJobTest, AbortWithoutThreadSetsTheFlagAndRunsTheHandler) {
  ThreadJob job;
  bool sawFlag = false;
  int handlerRuns = 0;
  job.SetAbortHandler([&] {
    // Reading the flag inside the handler proves Abort sets it before calling the handler.
    sawFlag = job.IsAborted();  // the flag comes first
    ++handlerRuns;
  });
  job.Abort();
  EXPECT_TRUE(job.IsAborted());
  EXPECT_EQ(handlerRuns, 1);
  EXPECT_TRUE(sawFlag);
  ThreadJob bare;
  bare.Abort();  // no handler, no thread
  EXPECT_TRUE(bare.IsAborted());
}

// Fail's decision table: handler present, its answer, abort, failure callbacks.
TEST_F(ThreadJobTest, FailDecidesByHandlerAbortAndCallbacks) {
  // The first four fields set up the job; the last three are the expected Fail result, handler
  // call and failed state. An abort means the handler is skipped and Fail returns false, and a
  // handler's true answer is the only way to get true.
  struct Case {
    const char* name;
    bool handler;
    bool handlerAnswer;
    bool aborted;
    bool failureCallback;
    bool result;
    bool handlerCalled;
    bool failed;
  };
  const Case cases[] = {
      {"handled", true, true, false, false, true, true, false},
      {"handler declines", true, false, false, false, false, true, true},
      {"handler declines, callback", true, false, false, true, false, true, true},
      {"aborted skips the handler", true, true, true, false, false, false, true},
      {"callback only", false, false, false, true, false, false, true},
      {"aborted, callback only", false, false, true, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadJob job;
    bool handlerCalled = false;
    int callbackRuns = 0;
    if (c.handler) {
      job.SetErrorHandler([&] {
        handlerCalled = true;
        return c.handlerAnswer;
      });
    }
    if (c.failureCallback) job.AddFailureCallback([&] { ++callbackRuns; });
    if (c.aborted) job.Abort();
    EXPECT_EQ(FailWith(job, std::runtime_error("x")), c.result);
    EXPECT_EQ(handlerCalled, c.handlerCalled);
    EXPECT_EQ(job.HasFailed(), c.failed);
    // Failure callbacks run once exactly when the job ends failed: "handler declines, callback"
    // expects 1, "handled" expects 0.
    EXPECT_EQ(callbackRuns, c.failed && c.failureCallback ? 1 : 0);
  }
}

TEST_F(ThreadJobTest, FailWithNothingToDecidePropagatesTheExceptionUnchanged) {
  // With neither an error handler nor a failure callback, Fail rethrows whether or not the job was
  // aborted, and the job is not marked failed.
  for (bool aborted : {false, true}) {
    SCOPED_TRACE(aborted ? "aborted" : "not aborted");
    ThreadJob job;
    if (aborted) job.Abort();
    try {
      FailWith(job, std::out_of_range("package 7"));
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "package 7");
    }
    EXPECT_FALSE(job.HasFailed());
  }
}

TEST_F(ThreadJobTest, ReplacedHandlersAreTheOnesUsed) {
  ThreadJob job;
  int first = 0;
  int second = 0;
  job.SetErrorHandler([&] { ++first; return false; });
  job.SetErrorHandler([&] { ++second; return true; });
  job.SetAbortHandler([&] { ++first; });
  // The thrown int shows that Fail accepts exceptions of any type.
  EXPECT_TRUE(FailWith(job, 1));
  job.SetAbortHandler([&] { ++second; });
  job.Abort();
  EXPECT_EQ(first, 0);
  // Replaced handlers never run; the 2 is one call of the second error handler and one of the
  // second abort handler.
  EXPECT_EQ(second, 2);
}

}  // namespace
