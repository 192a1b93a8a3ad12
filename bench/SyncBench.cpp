// Cost of the synchronisation primitives: an uncontended NamedLock (marker
// check included) against std::recursive_mutex, an auto-reset Event handed
// back and forth between two threads, and starting and joining a KelThread.
//
//   build/rel/bench/kel_bench --benchmark_filter='Lock|Event|Thread'
#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>

#include "core/Event.h"
#include "core/KelThread.h"
#include "core/NamedLock.h"

namespace {

void BM_NamedLockUncontended(benchmark::State& state) {
  NamedLock lock("bench", false, false);
  for (auto _ : state) {
    lock.Lock();
    lock.Unlock();
  }
}
BENCHMARK(BM_NamedLockUncontended);

void BM_RecursiveMutexUncontended(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_RecursiveMutexUncontended);

// One round trip: this thread sets `ping`, the partner answers on `pong`.
void BM_EventPingPong(benchmark::State& state) {
  Event ping(false);
  Event pong(false);
  bool stop = false;
  std::thread partner([&] {
    for (;;) {
      ping.Wait();
      if (stop) break;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait();
  }
  stop = true;
  ping.Set();
  partner.join();
}
BENCHMARK(BM_EventPingPong);

void BM_KelThreadStartJoin(benchmark::State& state) {
  for (auto _ : state) {
    KelThread thread([] {}, "bench", 5, true);
    thread.Resume();
    thread.Join();
  }
}
BENCHMARK(BM_KelThreadStartJoin);

}  // namespace
