// FakeWorker.h: a small scripted worker for controller tests, and a log of
// what happened across threads.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Event.h"
#include "core/Exception.h"
#include "core/KelDuration.h"
#include "core/KelThread.h"
#include "platform/LastError.h"
#include "update/ICLWorker.h"
#include "update/ThreadJob.h"

namespace Kel::Test {

using Kel::ICLWorker;
using Kel::ThreadJob;

inline const KelDuration kBound(10, KelTimePrecision::Second);

// What happened, in order, across threads.
class Log {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

using Lines = std::vector<std::string>;

// What one run of a fake worker's thread body does once let go.
enum class Outcome { Finish, FailNetwork, FailFile, FailPlain };

class FakeWorker final : public ICLWorker {
 public:
  FakeWorker(Log& log, const std::string& name, int32_t priority)
      : ICLWorker(name), log_(log), priority_(priority) {}

  // Knobs, set before the worker is posted.
  bool threaded = true;        // false: Run gives no job
  bool agreesToAbort = true;   // ConfirmAbort's answer
  bool finishWhenAborted = false;
  bool closeOnError = true;
  int runFailures = 0;               // Run throws a FileException this often first
  bool runThrowsPlain = false;       // Run throws a plain Kel::Exception
  int handleResult = -1;             // -1: HandleException rethrows; else its answer
  std::vector<Outcome> outcomes{Outcome::Finish};  // per body run; the last repeats
  std::function<void()> followUp;    // called by OnFinished

  void LetGo() { gate_.Set(); }
  bool WaitEnded() { return ended_.TimedWait(kBound); }

  void Run(std::shared_ptr<ThreadJob>& job) override {
    log_.Add("run " + GetName());
    if (runThrowsPlain) throw Kel::Exception("cannot start");
    if (runFailures > 0) {
      --runFailures;
      Kel::Sys::SetLastError(5);
      throw Kel::FileException("/data/a.pak", true);
    }
    if (!threaded) return;
    auto newJob = std::make_shared<ThreadJob>();
    newJob->SetAbortHandler([this] { gate_.Set(); });
    std::weak_ptr<ThreadJob> weakJob = newJob;
    auto thread = std::make_shared<KelThread>(
        [this, weakJob] {
          {
            std::shared_ptr<ThreadJob> j = weakJob.lock();
            if (j) RunJobBody(j, [this, j] { Body(*j); });
          }
          // The job is let go before the test may let go of the worker, so
          // the job's last owner never ends on the job's own thread.
          ended_.Set();
        },
        GetName(), 5, true);
    newJob->SetThread(thread);
    thread->Resume();
    job = newJob;
  }

  bool ConfirmAbort() override {
    log_.Add("confirm " + GetName());
    return agreesToAbort;
  }
  void OnFinished() override {
    log_.Add("on finished " + GetName());
    if (followUp) followUp();
  }
  bool CloseLoaderOnError() override { return closeOnError; }
  bool HandleException() override {
    log_.Add("handle " + GetName());
    if (handleResult < 0) throw;
    return handleResult != 0;
  }
  int32_t GetPriority() override { return priority_; }
  uint32_t GetType() override { return 7; }

 private:
  void Body(ThreadJob& job) {
    gate_.TimedWait(kBound);
    if (job.IsAborted()) {
      log_.Add("aborted " + GetName());
      if (finishWhenAborted) job.SetFinished();
      return;
    }
    const Outcome outcome = outcomes[std::min(attempt_++, outcomes.size() - 1)];
    switch (outcome) {
      case Outcome::Finish:
        job.SetFinished();
        return;
      case Outcome::FailNetwork:
        throw Kel::NetworkException("http://127.0.0.1/files/a.zip", "timed out");
      case Outcome::FailFile:
        Kel::Sys::SetLastError(5);
        throw Kel::FileException("/data/a.pak", true);
      case Outcome::FailPlain:
        throw Kel::Exception("odd failure");
    }
  }

  Log& log_;
  const int32_t priority_;
  size_t attempt_ = 0;  // only the job's thread touches it
  Event gate_{true};
  Event ended_{true};
};

}  // namespace Kel::Test
