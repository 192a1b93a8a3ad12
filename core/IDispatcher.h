// IDispatcher.h: the interfaces through which work is handed between threads.
//
// Every dispatcher promises:
//  - Post() queues the job and returns; it never runs the job on the caller's stack.
//  - Jobs posted by one thread start in the order that thread posted them.
//  - A job's JobInfo travels with it and is destroyed with it; no dispatcher
//    looks into it. A job that is never queued leaves the info with the caller.
//  - PostAndWait() returns once the job has run, has been dropped, or can no
//    longer run; it never waits for ever on a job that will not run. Called on
//    one of the dispatcher's own threads it runs the function at once.
// Every member may be called from any thread, unless an engine says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/KelDuration.h"
#include "core/KelRunnable.h"

class KelThread;

namespace Kel {

// What a poster wants to travel with its job; opaque to the dispatchers.
class JobInfo {
 public:
  JobInfo() = default;
  JobInfo(const JobInfo&) = delete;
  JobInfo& operator=(const JobInfo&) = delete;
  virtual ~JobInfo();
};

// Accepts jobs from any thread and runs them later.
class IPostDispatcher {
 public:
  virtual ~IPostDispatcher();

  // A null runnable is ignored and `info` stays with the caller; otherwise the
  // dispatcher takes both.
  virtual void Post(std::unique_ptr<KelRunnable> job, std::unique_ptr<JobInfo>& info) = 0;
  virtual void Post(const std::function<void()>& job, std::unique_ptr<JobInfo>& info) = 0;
  virtual void Post(const std::function<void()>& job) = 0;
  virtual void Post(std::unique_ptr<KelRunnable> job) = 0;

  // Runs `job` through the dispatcher and waits. An exception thrown by the
  // job reaches the caller only when the job ran on the caller's own thread.
  virtual void PostAndWait(const std::function<void()>& job, std::unique_ptr<JobInfo>& info) = 0;
  virtual void PostAndWait(const std::function<void()>& job) = 0;

  // Posts `job` once `delay` has passed (an empty function is ignored).
  virtual void PostDelayed(const std::function<void()>& job, const KelDuration& delay,
                           std::unique_ptr<JobInfo>& info) = 0;
  virtual void PostDelayed(const std::function<void()>& job, const KelDuration& delay) = 0;

  // Jobs waiting to run, as the dispatcher counts them.
  virtual uint32_t GetPendingCount() = 0;
  virtual const std::string& GetName() = 0;
  // True when `thread` is one of the threads that run this dispatcher's jobs.
  virtual bool IsDispatcherThread(KelThread* thread) = 0;
};

// A dispatcher that other parts of the program are given to post to.
class IDispatcher : public IPostDispatcher {
 public:
  ~IDispatcher() override;
};

// A dispatcher without a thread of its own: its owner thread runs the queued
// jobs by calling Dispatch().
class IManualDispatcher : public IDispatcher {
 public:
  ~IManualDispatcher() override;

  // Owner thread only. Runs what is queued; true when it ran anything.
  virtual bool Dispatch() = 0;
  // Makes the calling thread the owner, so that its PostAndWait runs inline.
  virtual void AttachToCurrentThread() = 0;
};

}  // namespace Kel
