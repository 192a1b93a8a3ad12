// PeriodicTimer.cpp: the timer thread's loop and its start and stop handshake.
#include "core/PeriodicTimer.h"

#include <atomic>

#include "core/FatalStop.h"

namespace {

// The length of a minute in nanoseconds; 0 means the real one.
std::atomic<int64_t> g_minuteForTesting{0};

std::chrono::steady_clock::duration Scaled(const std::chrono::minutes& interval) {
  const int64_t minute = g_minuteForTesting.load();
  if (minute == 0) return interval;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::nanoseconds(minute) * interval.count());
}

}  // namespace

PeriodicTimer::~PeriodicTimer() { Stop(); }

void PeriodicTimer::SetMinuteForTesting(std::chrono::steady_clock::duration minute) {
  g_minuteForTesting.store(std::chrono::duration_cast<std::chrono::nanoseconds>(minute).count());
}

void PeriodicTimer::Start(Callback callback, const std::chrono::minutes& interval) {
  std::lock_guard<std::mutex> control(control_);
  EndThread();
  // Cleared here, before the thread exists, so that a Stop() arriving before
  // the thread first looks at the flag still ends it.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  const auto period = Scaled(interval);
  thread_ = std::thread([this, callback, period] { Loop(callback, period); });
}

void PeriodicTimer::Stop() {
  std::lock_guard<std::mutex> control(control_);
  EndThread();
}

void PeriodicTimer::EndThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void PeriodicTimer::Loop(Callback callback, std::chrono::steady_clock::duration interval) {
  auto deadline = std::chrono::steady_clock::now() + interval;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (cv_.wait_until(lock, deadline) != std::cv_status::timeout) continue;  // stop or spurious
    if (stop_) break;
    lock.unlock();
    try {
      callback();
    } catch (...) {
      KEL_FATAL_STOP("");
    }
    lock.lock();
    deadline += interval;  // from the previous beat, not from the end of the call
  }
}
