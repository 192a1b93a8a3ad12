// ManualDispatcher.h: jobs posted from any thread, run by the owning thread
// when it calls Dispatch(). The dispatcher has no thread of its own.
//
// Beyond the promises of IDispatcher.h:
//  - Post is lock-free: one push onto an interlocked list and one copy of the
//    function. Queue nodes are recycled, so a steady flow does not allocate.
//  - With a maximum of pending jobs (0: none), a post beyond it is dropped
//    without a report; a dropped PostAndWait returns without having run.
//  - Dispatch runs the queued jobs in posting order, then the delayed jobs
//    whose due time is strictly earlier than the time Dispatch started.
//  - A Kel::Exception from a queued job is dropped when the dispatcher catches
//    exceptions; any other exception, or any when it does not, leaves
//    Dispatch, and the jobs not yet run are dropped. A std::exception from a
//    delayed job is always dropped.
//  - A PostAndWait caller is released however its job ends: it runs, throws,
//    is dropped by an exception that leaves Dispatch, or is dropped when the
//    dispatcher is destroyed.
//  - Delayed jobs fall due on the monotonic clock and take no admission.
// Dispatch, AttachToCurrentThread and destruction belong to the owner thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/Event.h"
#include "core/IDispatcher.h"
#include "platform/Clock.h"
#include "platform/SList.h"

namespace Kel {

class ManualDispatcher final : public IManualDispatcher {
 public:
  // The program reads whether to catch exceptions from the option
  // "system.dispatcher.catch_exception" (true when absent) and passes it here.
  static std::shared_ptr<ManualDispatcher> Create(const std::string& name, uint32_t maxPending,
                                                  bool catchExceptions);

  ManualDispatcher(const std::string& name, uint32_t maxPending, bool catchExceptions);
  ~ManualDispatcher() override;
  ManualDispatcher(const ManualDispatcher&) = delete;
  ManualDispatcher& operator=(const ManualDispatcher&) = delete;

  // The runnable forms run the runnable through a function that shares it.
  // The info never travels with a job here: it stays with the caller. An
  // empty function throws std::bad_function_call on the posting thread.
  void Post(std::unique_ptr<KelRunnable> job, std::unique_ptr<JobInfo>& info) override;
  void Post(const std::function<void()>& job, std::unique_ptr<JobInfo>& info) override;
  void Post(const std::function<void()>& job) override;
  void Post(std::unique_ptr<KelRunnable> job) override;

  // On the owner thread the function runs at once (an empty one throws
  // std::bad_function_call); elsewhere it is queued and the caller waits.
  void PostAndWait(const std::function<void()>& job, std::unique_ptr<JobInfo>& info) override;
  void PostAndWait(const std::function<void()>& job) override;

  void PostDelayed(const std::function<void()>& job, const KelDuration& delay,
                   std::unique_ptr<JobInfo>& info) override;
  void PostDelayed(const std::function<void()>& job, const KelDuration& delay) override;

  // Queued jobs not yet taken by Dispatch; 0 when there is no maximum.
  uint32_t GetPendingCount() override;
  const std::string& GetName() override { return name_; }
  // True only for the owner, and never before AttachToCurrentThread.
  bool IsDispatcherThread(KelThread* thread) override;

  bool Dispatch() override;
  void AttachToCurrentThread() override;

  // Test-only, owner thread: jobs in the queue (a poster is admitted a moment
  // before its job gets there).
  uint32_t GetQueuedCountForTesting();

 private:
  struct Node;
  struct Record;

  bool Admit();
  void Enqueue(std::function<void()> job, std::shared_ptr<Event> done);
  bool DispatchQueued();
  bool DispatchDelayed();

  const std::string name_;
  Sys::SList queue_;      // posted jobs, newest first
  Sys::SList freeNodes_;  // nodes kept for reuse; freed only by the destructor
  const uint32_t maxPending_;
  // 64 bits, so that the posting order survives any number of posts.
  std::atomic<uint64_t> sequence_{0};
  std::atomic<int32_t> pending_{0};  // kept only with a maximum
  std::mutex delayedLock_;
  std::multimap<Sys::MonotonicTime, std::function<void()>> delayed_;  // guarded by delayedLock_
  std::atomic<KelThread*> owner_{nullptr};
  const bool catchExceptions_;
};

}  // namespace Kel
