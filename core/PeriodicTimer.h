// PeriodicTimer.h: calls a plain function every N minutes on a thread of its
// own until stopped.
//
// The first call comes one whole interval after the latest Start(); later
// calls keep to that beat, so a slow callback does not make the period drift
// (after an overrun the next call follows at once). The callback runs without
// the timer's lock, so it may take locks whose holders start or stop the
// timer. An exception that escapes the callback is a fatal stop.
//
// Start and Stop may be called from any thread except the timer's own (that
// is, not from the callback); calls from several threads are serialised.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class PeriodicTimer {
 public:
  using Callback = void (*)();

  PeriodicTimer() = default;
  // Stops the timer.
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Stops a running timer first, then starts anew.
  void Start(Callback callback, const std::chrono::minutes& interval);
  // Ends the timer's thread and waits for it, and so for a callback that is
  // running. Does nothing on a timer that is not running.
  void Stop();

  // Test-only: the length of one minute for every timer started from now on;
  // zero restores the real minute.
  static void SetMinuteForTesting(std::chrono::steady_clock::duration minute);

 private:
  // With control_ held: stops the loop and joins its thread, if any.
  void EndThread();
  void Loop(Callback callback, std::chrono::steady_clock::duration interval);

  std::thread thread_;            // guarded by control_
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;             // guarded by mutex_
  std::mutex control_;            // serialises Start and Stop; the loop never takes it
};
