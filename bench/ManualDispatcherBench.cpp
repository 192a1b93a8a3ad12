// Cost of posting to the UI thread's ManualDispatcher and draining it, against
// a std::mutex + std::deque queue drained the same way, with one and with
// several posting threads (thread 0 also drains).
//
//   build/rel/bench/kel_bench --benchmark_filter='ManualDispatcher|MutexDeque'
#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "core/ManualDispatcher.h"

namespace {

constexpr int kBatch = 1000;

std::atomic<int64_t> g_sum{0};

void BM_ManualDispatcherPostDrain(benchmark::State& state) {
  static Kel::ManualDispatcher dispatcher("", 0, true);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      dispatcher.Post([i] { g_sum.fetch_add(i, std::memory_order_relaxed); });
    }
    if (state.thread_index() == 0) dispatcher.Dispatch();
  }
  if (state.thread_index() == 0) dispatcher.Dispatch();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ManualDispatcherPostDrain)->Threads(1)->Threads(4)->Threads(8);

// The simplest queue one could write instead.
class MutexDeque {
 public:
  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  void Drain() {
    std::deque<std::function<void()>> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken.swap(jobs_);
    }
    for (auto& job : taken) job();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

void BM_MutexDequePostDrain(benchmark::State& state) {
  static MutexDeque queue;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      queue.Post([i] { g_sum.fetch_add(i, std::memory_order_relaxed); });
    }
    if (state.thread_index() == 0) queue.Drain();
  }
  if (state.thread_index() == 0) queue.Drain();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MutexDequePostDrain)->Threads(1)->Threads(4)->Threads(8);

}  // namespace
