// ScenariosDispatch.cpp: exceptions that leave pool jobs and timer callbacks,
// which end the process.
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "core/KelThreadPool.h"
#include "core/PeriodicTimer.h"
#include "tools/testhelper/Scenario.h"

namespace {

void Say(const char* text) {
  // Unbuffered, so nothing is lost when the process ends by a signal.
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text, std::strlen(text));
}

void ThrowFromTimer() { throw std::runtime_error("escaped from the timer"); }

}  // namespace

// A periodic timer whose callback throws, with a minute of one millisecond.
KEL_SCENARIO(timer_throws) {
  PeriodicTimer::SetMinuteForTesting(std::chrono::milliseconds(1));
  PeriodicTimer timer;
  Say("started\n");  // before Start: the first call may trap at once
  timer.Start(&ThrowFromTimer, std::chrono::minutes(1));
  std::this_thread::sleep_for(std::chrono::seconds(20));
  Say("survived\n");
  return 0;
}

// A pool job that throws something other than a Kel::Exception.
KEL_SCENARIO(pool_job_throws) {
  KelThreadPool pool("", 1, 5);
  pool.Post([] { throw std::runtime_error("escaped from a job"); });
  Say("posted\n");
  pool.PostAndWait([] {});
  Say("survived\n");
  return 0;
}
