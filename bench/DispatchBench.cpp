// Cost of handing work between threads: jobs posted to a one-thread
// KelThreadPool against a plain std::mutex + std::deque + condition variable
// queue, the PostAndWait round trip, and delayed calls through the TimerQueue.
//
//   build/rel/bench/kel_bench --benchmark_filter='Pool|Queue|Timer'
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/KelThreadPool.h"
#include "core/TimerQueue.h"

namespace {

constexpr int kBatch = 1000;

// Posts a batch of jobs and waits until the pool has run them all.
void BM_PoolPostBatch(benchmark::State& state) {
  KelThreadPool pool("", 1, 5);
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) pool.Post([&sum, i] { sum += i; });
    pool.PostAndWait([] {});
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PoolPostBatch);

// The same work through the simplest queue one could write instead.
class PlainQueue {
 public:
  PlainQueue() : worker_([this] { Loop(); }) {}
  ~PlainQueue() {
    Post(nullptr);
    worker_.join();
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  void PostAndWait(const std::function<void()>& job) {
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    Post([&] {
      job();
      std::lock_guard<std::mutex> lock(doneMutex);
      done = true;
      doneCv.notify_one();
    });
    std::unique_lock<std::mutex> lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (!job) return;
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::thread worker_;
};

void BM_PlainQueuePostBatch(benchmark::State& state) {
  PlainQueue queue;
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) queue.Post([&sum, i] { sum += i; });
    queue.PostAndWait([] {});
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainQueuePostBatch);

void BM_PoolPostAndWaitRoundTrip(benchmark::State& state) {
  KelThreadPool pool("", 1, 5);
  for (auto _ : state) pool.PostAndWait([] {});
}
BENCHMARK(BM_PoolPostAndWaitRoundTrip);

void BM_PlainQueuePostAndWaitRoundTrip(benchmark::State& state) {
  PlainQueue queue;
  for (auto _ : state) queue.PostAndWait([] {});
}
BENCHMARK(BM_PlainQueuePostAndWaitRoundTrip);

// A batch of due delayed calls: added, handed to the pool by one Run, and run.
void BM_TimerQueueAddRunBatch(benchmark::State& state) {
  KelThreadPool pool("", 1, 5);
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) pool.PostDelayed([&sum, i] { sum += i; }, KelDuration());
    TimerQueue::Run();
    pool.PostAndWait([] {});
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TimerQueueAddRunBatch);

}  // namespace
