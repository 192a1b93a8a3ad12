// Small-block allocator against glibc malloc: one thread allocating and
// freeing one size, and several threads doing mixed sizes at once (a single
// lock-free head per bin is contended where malloc has per-thread caches).
//
//   build/release/bench/kel_bench --benchmark_filter='SmallAlloc|Malloc'
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/SmallAlloc.h"

namespace {

void BM_SmallAllocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = SmallAlloc(31, size);
    benchmark::DoNotOptimize(p);
    SmallFree(31, p);
  }
}
BENCHMARK(BM_SmallAllocFree)->Arg(16)->Arg(128)->Arg(496)->Arg(4096);

void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(128)->Arg(496)->Arg(4096);

// Keeps 64 blocks of mixed sizes live and replaces them in turn.
template <void* (*Alloc)(size_t), void (*Free)(void*)>
void MixedSizes(benchmark::State& state) {
  void* live[64] = {};
  unsigned i = static_cast<unsigned>(state.thread_index()) * 7919u;
  for (auto _ : state) {
    const unsigned slot = i % 64;
    Free(live[slot]);
    live[slot] = Alloc(16 + (i * 37u) % 480);
    benchmark::DoNotOptimize(live[slot]);
    ++i;
  }
  for (void* p : live) Free(p);
}

void* KelAlloc(size_t size) { return SmallAlloc(31, size); }
void KelFree(void* p) { SmallFree(31, p); }
void* LibcAlloc(size_t size) { return std::malloc(size); }
void LibcFree(void* p) { std::free(p); }

void BM_SmallAllocMixed(benchmark::State& state) { MixedSizes<KelAlloc, KelFree>(state); }
BENCHMARK(BM_SmallAllocMixed)->Threads(1)->Threads(4)->Threads(12)->UseRealTime();

void BM_MallocMixed(benchmark::State& state) { MixedSizes<LibcAlloc, LibcFree>(state); }
BENCHMARK(BM_MallocMixed)->Threads(1)->Threads(4)->Threads(12)->UseRealTime();

}  // namespace
