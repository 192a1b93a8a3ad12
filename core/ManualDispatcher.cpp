// ManualDispatcher.cpp: jobs posted from any thread, run by the owning thread
// in Dispatch().
#include "core/ManualDispatcher.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/Exception.h"
#include "core/KelThread.h"
#include "core/TimerQueue.h"

namespace Kel {

struct ManualDispatcher::Node : Sys::SListEntry {
  std::function<void()> job;
  uint64_t sequence = 0;
  std::shared_ptr<Event> done;  // null for a plain post
};

// A job taken out of the queue. Its waiter is released when the record goes,
// whether the job ran, threw, or was dropped unrun.
struct ManualDispatcher::Record {
  std::function<void()> job;
  uint64_t sequence = 0;
  std::shared_ptr<Event> done;

  Record(std::function<void()> j, uint64_t s, std::shared_ptr<Event> d)
      : job(std::move(j)), sequence(s), done(std::move(d)) {}
  Record(Record&&) = default;
  Record& operator=(Record&&) = default;
  ~Record() {
    if (done) done->Set();
  }
};

namespace {

// Runs a runnable that several copies of the function share.
std::function<void()> MakeFunctor(std::unique_ptr<KelRunnable> runnable) {
  std::shared_ptr<KelRunnable> shared(std::move(runnable));
  return [shared] { shared->Run(); };
}

}  // namespace

std::shared_ptr<ManualDispatcher> ManualDispatcher::Create(const std::string& name,
                                                           uint32_t maxPending,
                                                           bool catchExceptions) {
  return std::make_shared<ManualDispatcher>(name, maxPending, catchExceptions);
}

ManualDispatcher::ManualDispatcher(const std::string& name, uint32_t maxPending,
                                   bool catchExceptions)
    : name_(name), maxPending_(maxPending), catchExceptions_(catchExceptions) {}

ManualDispatcher::~ManualDispatcher() {
  {
    std::lock_guard<std::mutex> guard(delayedLock_);
    delayed_.clear();
  }
  for (Sys::SListEntry* e = queue_.Flush(); e != nullptr;) {
    auto* node = static_cast<Node*>(e);
    e = e->next.load(std::memory_order_relaxed);
    // Dropped unrun; the record releases its waiter.
    Record dropped(std::move(node->job), node->sequence, std::move(node->done));
    delete node;
  }
  while (Sys::SListEntry* e = freeNodes_.Pop()) delete static_cast<Node*>(e);
}

bool ManualDispatcher::Admit() {
  if (maxPending_ == 0) return true;
  int32_t count = pending_.load();
  do {
    if (count >= static_cast<int32_t>(maxPending_)) return false;
  } while (!pending_.compare_exchange_weak(count, count + 1));
  return true;
}

void ManualDispatcher::Enqueue(std::function<void()> job, std::shared_ptr<Event> done) {
  Node* node = static_cast<Node*>(freeNodes_.Pop());
  if (node == nullptr) node = new Node;
  node->job = std::move(job);
  node->sequence = sequence_.fetch_add(1) + 1;
  node->done = std::move(done);
  queue_.Push(node);
}

void ManualDispatcher::Post(std::unique_ptr<KelRunnable> job, std::unique_ptr<JobInfo>&) {
  Post(std::move(job));
}

void ManualDispatcher::Post(const std::function<void()>& job, std::unique_ptr<JobInfo>&) {
  Post(job);
}

void ManualDispatcher::Post(const std::function<void()>& job) {
  // Queued, it would throw on the owner thread, out of Dispatch.
  if (!job) throw std::bad_function_call();
  if (!Admit()) return;
  Enqueue(job, nullptr);
}

void ManualDispatcher::Post(std::unique_ptr<KelRunnable> job) {
  if (!job) return;
  std::function<void()> functor = MakeFunctor(std::move(job));
  if (!Admit()) return;
  Enqueue(std::move(functor), nullptr);
}

void ManualDispatcher::PostAndWait(const std::function<void()>& job, std::unique_ptr<JobInfo>&) {
  PostAndWait(job);
}

void ManualDispatcher::PostAndWait(const std::function<void()>& job) {
  KelThread* owner = owner_.load();
  if (owner != nullptr && owner == KelThread::GetCurrent()) {
    job();  // queued, it would wait for the very thread that is waiting
    return;
  }
  if (!job) throw std::bad_function_call();
  if (!Admit()) return;
  auto done = std::make_shared<Event>(false);
  Enqueue(job, done);
  done->Wait();
}

void ManualDispatcher::PostDelayed(const std::function<void()>& job, const KelDuration& delay,
                                   std::unique_ptr<JobInfo>&) {
  PostDelayed(job, delay);
}

void ManualDispatcher::PostDelayed(const std::function<void()>& job, const KelDuration& delay) {
  if (!job) return;
  const Sys::MonotonicTime due = AddDelay(Sys::GetMonotonicTime(), delay);
  std::lock_guard<std::mutex> guard(delayedLock_);
  delayed_.emplace(due, job);
}

uint32_t ManualDispatcher::GetPendingCount() {
  if (maxPending_ == 0) return 0;
  return static_cast<uint32_t>(std::max<int32_t>(pending_.load(), 0));
}

bool ManualDispatcher::IsDispatcherThread(KelThread* thread) {
  KelThread* owner = owner_.load();
  return owner != nullptr && owner == thread;
}

bool ManualDispatcher::Dispatch() {
  const bool ranQueued = DispatchQueued();
  const bool ranDelayed = DispatchDelayed();
  return ranQueued || ranDelayed;
}

bool ManualDispatcher::DispatchQueued() {
  std::vector<Record> records;
  for (Sys::SListEntry* e = queue_.Flush(); e != nullptr;) {
    auto* node = static_cast<Node*>(e);
    e = e->next.load(std::memory_order_relaxed);
    records.emplace_back(std::move(node->job), node->sequence, std::move(node->done));
    node->job = nullptr;
    freeNodes_.Push(node);
  }
  if (records.empty()) return false;
  if (maxPending_ != 0) pending_.fetch_sub(static_cast<int32_t>(records.size()));
  // The list gives the newest first; the sequence restores posting order.
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.sequence < b.sequence; });
  // Each record releases its waiter when it is destroyed: right after its job
  // ran, or with the vector when an exception leaves this function.
  for (Record& record : records) {
    Record current = std::move(record);
    if (catchExceptions_) {
      try {
        current.job();
      } catch (Kel::Exception&) {
        // Dropped: the job's failure is its own.
      }
    } else {
      current.job();
    }
  }
  return true;
}

bool ManualDispatcher::DispatchDelayed() {
  const Sys::MonotonicTime now = Sys::GetMonotonicTime();
  bool ran = false;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> guard(delayedLock_);
      auto first = delayed_.begin();
      if (first == delayed_.end() || !(first->first < now)) break;
      job = std::move(first->second);
      delayed_.erase(first);
    }
    ran = true;
    try {
      job();
    } catch (std::exception&) {
      // Dropped whatever the dispatcher's setting: a delayed job's failure is its own.
    }
  }
  return ran;
}

uint32_t ManualDispatcher::GetQueuedCountForTesting() {
  // Only the owner takes nodes off the queue, so the chain stays put.
  uint32_t count = 0;
  for (Sys::SListEntry* e = queue_.Peek(); e != nullptr; e = e->next.load(std::memory_order_relaxed)) {
    ++count;
  }
  return count;
}

void ManualDispatcher::AttachToCurrentThread() { owner_.store(KelThread::GetCurrent()); }

}  // namespace Kel
