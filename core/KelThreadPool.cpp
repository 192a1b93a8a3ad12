// KelThreadPool.cpp: the worker loop, stop requests queued behind the jobs, and
// waiters that are released however their job ends.
#include "core/KelThreadPool.h"

#include <chrono>
#include <optional>
#include <utility>

#include "core/Event.h"
#include "core/Exception.h"
#include "core/TimerQueue.h"
#include "platform/Thread.h"
#include "platform/Wait.h"

namespace {

// The job of a PostAndWait. The waiter's event is set when the job is
// destroyed, which happens after it ran or threw, or when it is dropped unrun,
// so no path leaves the waiter behind. The event is shared: the waiter may
// return and go while the pool thread is still inside Set().
class WaitedJob : public KelRunnable {
 public:
  WaitedJob(const std::function<void()>& body, std::shared_ptr<Event> done)
      : body_(body), done_(std::move(done)) {}
  ~WaitedJob() override { done_->Set(); }

  void Run() override { body_(); }

 private:
  std::function<void()> body_;
  std::shared_ptr<Event> done_;
};

}  // namespace

KelThreadPool::KelThreadPool(const std::string& name, uint32_t threadCount, uint32_t kind)
    : semaphore_("", 0), lock_(), name_(name), running_(true) {
  threads_.reserve(threadCount);
  // All suspended first: a failure to make one leaves the others unrun, and
  // the vector's destructor ends them.
  for (uint32_t i = 0; i < threadCount; ++i) {
    threads_.push_back(std::make_unique<KelThread>([this] { WorkerLoop(); }, "", kind, false));
  }
  for (auto& thread : threads_) thread->Resume();
}

KelThreadPool::~KelThreadPool() {
  Stop(Kel::Sys::kInfinite);
  TimerQueue::CancelTarget(this);
  // Every loop has ended; the joins only collect the threads.
  for (auto& thread : threads_) thread->Join();
  threads_.clear();
  // What is left in the queue (posted after Stop) goes with the members.
}

bool KelThreadPool::Enqueue(std::unique_ptr<KelRunnable> runnable,
                            std::unique_ptr<Kel::JobInfo>& info, bool onlyWhileRunning) {
  {
    NamedLockGuard guard(lock_);
    // Stop() clears the flag before it queues its requests, so a job queued
    // while the flag still reads true is ahead of them and will run.
    if (onlyWhileRunning && !running_.load()) return false;
    queue_.push_back(Job{std::move(runnable), Kel::Sys::GetMonotonicTime(), std::move(info)});
    pending_ = static_cast<uint32_t>(queue_.size());
  }
  semaphore_.Release();
  return true;
}

void KelThreadPool::Post(std::unique_ptr<KelRunnable> job, std::unique_ptr<Kel::JobInfo>& info) {
  if (!job) return;
  Enqueue(std::move(job), info, false);
}

void KelThreadPool::Post(const std::function<void()>& job, std::unique_ptr<Kel::JobInfo>& info) {
  // On the pool thread an empty function would end the process; here the
  // poster learns of its mistake.
  if (!job) throw std::bad_function_call();
  Post(std::make_unique<KelRunnableImpl>(job), info);
}

void KelThreadPool::Post(const std::function<void()>& job) {
  std::unique_ptr<Kel::JobInfo> none;
  Post(job, none);
}

void KelThreadPool::Post(std::unique_ptr<KelRunnable> job) {
  std::unique_ptr<Kel::JobInfo> none;
  Post(std::move(job), none);
}

void KelThreadPool::PostAndWait(const std::function<void()>& job,
                                std::unique_ptr<Kel::JobInfo>& info) {
  if (IsDispatcherThread(KelThread::GetCurrent())) {
    job();  // waiting here for our own thread would never end
    return;
  }
  if (!job) throw std::bad_function_call();
  auto done = std::make_shared<Event>(true);
  if (!Enqueue(std::make_unique<WaitedJob>(job, done), info, true)) return;
  done->Wait();
}

void KelThreadPool::PostAndWait(const std::function<void()>& job) {
  std::unique_ptr<Kel::JobInfo> none;
  PostAndWait(job, none);
}

void KelThreadPool::PostDelayed(const std::function<void()>& job, const KelDuration& delay,
                                std::unique_ptr<Kel::JobInfo>& info) {
  if (!job) return;
  TimerQueue::Add(DelayedCall{job, 0, std::move(info)}, delay, this);
}

void KelThreadPool::PostDelayed(const std::function<void()>& job, const KelDuration& delay) {
  std::unique_ptr<Kel::JobInfo> none;
  PostDelayed(job, delay, none);
}

uint32_t KelThreadPool::GetPendingCount() {
  NamedLockGuard guard(lock_);
  return pending_;
}

bool KelThreadPool::IsDispatcherThread(KelThread* thread) {
  if (thread == nullptr) return false;
  for (const auto& own : threads_) {
    if (own.get() == thread) return true;
  }
  return false;
}

void KelThreadPool::Clear() {
  std::deque<Job> dropped;
  {
    NamedLockGuard guard(lock_);
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a dropped job's destructor releases its waiter.
}

bool KelThreadPool::Stop(uint32_t timeoutMs) {
  running_.exchange(false);
  for (size_t i = 0; i < threads_.size(); ++i) {
    std::unique_ptr<Kel::JobInfo> none;
    Enqueue(nullptr, none, false);
    Kel::Sys::SleepMilliseconds(0);
  }
  bool allEnded;
  {
    std::unique_lock<std::mutex> lock(exitMutex_);
    allEnded = Kel::Sys::WaitFor(exitCv_, lock, timeoutMs,
                                 [this] { return exited_ == threads_.size(); });
  }
  {
    NamedLockGuard guard(lock_);
    pending_ = 0;
  }
  return allEnded;
}

void KelThreadPool::WorkerLoop() {
  for (;;) {
    semaphore_.Wait();
    std::optional<Job> job;
    {
      NamedLockGuard guard(lock_);
      if (!queue_.empty()) {
        job.emplace(std::move(queue_.front()));
        queue_.pop_front();
        pending_ = static_cast<uint32_t>(queue_.size());
      }
    }
    if (job && job->runnable) {
      try {
        job->runnable->Run();
      } catch (Kel::Exception&) {
        // A failure the job did not handle ends the job, not the pool.
      }
    } else if (!running_.load()) {
      break;
    }
    // The job (runnable and info) is destroyed here, before the next wait.
  }
  std::lock_guard<std::mutex> lock(exitMutex_);
  ++exited_;
  exitCv_.notify_all();
}
