// KelThreadPool.h: a fixed set of worker threads taking jobs from one queue.
//
// Jobs start in queue order; with one thread they run one after another in
// posting order. A Kel::Exception that escapes a job is dropped and the thread
// goes on with the next job; any other exception ends the process through the
// terminate handler.
//
// What Stop() does to a job:
//   queued before Stop()   runs, then the threads end
//   running at Stop()      finishes; Stop() waits for it up to its time-out
//   posted after Stop()    never runs; the destructor drops it, and a
//                          PostAndWait caller returns at once
//   delayed, not yet due   stays in the TimerQueue until the pool is destroyed,
//                          which removes it
// A PostAndWait caller is released however its job ends: it runs, throws, is
// cleared, or is dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/IDispatcher.h"
#include "core/KelThread.h"
#include "core/NamedLock.h"
#include "core/NamedSemaphore.h"
#include "platform/Clock.h"

class KelThreadPool : public Kel::IDispatcher {
 public:
  // Starts `threadCount` threads of `kind`, each with an empty thread name.
  // Throws Kel::SystemException("KelThread", true) when a thread cannot be
  // made; the threads made before it are then ended unrun.
  KelThreadPool(const std::string& name, uint32_t threadCount, uint32_t kind);
  // Stop() without a time-out, then drops what is still queued. Must not run
  // on one of the pool's own threads.
  ~KelThreadPool() override;
  KelThreadPool(const KelThreadPool&) = delete;
  KelThreadPool& operator=(const KelThreadPool&) = delete;

  void Post(std::unique_ptr<KelRunnable> job, std::unique_ptr<Kel::JobInfo>& info) override;
  // An empty function throws std::bad_function_call here, on the posting thread.
  void Post(const std::function<void()>& job, std::unique_ptr<Kel::JobInfo>& info) override;
  void Post(const std::function<void()>& job) override;
  void Post(std::unique_ptr<KelRunnable> job) override;

  // An empty function throws std::bad_function_call on the calling thread.
  void PostAndWait(const std::function<void()>& job, std::unique_ptr<Kel::JobInfo>& info) override;
  void PostAndWait(const std::function<void()>& job) override;

  // Through the process-wide TimerQueue: the call is posted here when its
  // delay has passed and the UI timer runs the queue.
  void PostDelayed(const std::function<void()>& job, const KelDuration& delay,
                   std::unique_ptr<Kel::JobInfo>& info) override;
  void PostDelayed(const std::function<void()>& job, const KelDuration& delay) override;

  // The queue length after the latest post or take; 0 after Stop(). Clear()
  // leaves it as it was.
  uint32_t GetPendingCount() override;
  const std::string& GetName() override { return name_; }
  bool IsDispatcherThread(KelThread* thread) override;

  // Drops every queued job unrun (their PostAndWait callers return).
  void Clear();
  // Lets the queued jobs run, then ends the threads. False when they had not
  // all ended within `timeoutMs` (0xFFFFFFFF: no limit). Must not run on one
  // of the pool's own threads.
  bool Stop(uint32_t timeoutMs);

 private:
  struct Job {
    std::unique_ptr<KelRunnable> runnable;  // null: a stop request
    Kel::Sys::MonotonicTime postTime;
    std::unique_ptr<Kel::JobInfo> info;
  };

  // Queues the job (the runnable may be null for a stop request). With
  // `onlyWhileRunning`, a pool that is stopping takes nothing: false.
  bool Enqueue(std::unique_ptr<KelRunnable> runnable, std::unique_ptr<Kel::JobInfo>& info,
               bool onlyWhileRunning);
  void WorkerLoop();

  NamedSemaphore semaphore_;  // one count per queued job and per stop request
  NamedLock lock_;            // guards queue_ and pending_
  std::string name_;
  std::atomic<bool> running_;  // true from construction until Stop()
  uint32_t pending_ = 0;       // guarded by lock_
  std::deque<Job> queue_;      // guarded by lock_

  // Threads that have left their loop, for Stop()'s timed wait.
  std::mutex exitMutex_;
  std::condition_variable exitCv_;
  size_t exited_ = 0;  // guarded by exitMutex_

  // Fixed after construction, so read without a lock.
  std::vector<std::unique_ptr<KelThread>> threads_;
};
