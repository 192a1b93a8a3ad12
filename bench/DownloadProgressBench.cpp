// Cost of counting one received piece (4096 bytes) on a progress object that
// up to twelve download threads share, against copying the piece itself.
//
//   build/rel/bench/kel_bench --benchmark_filter='Progress|CopyPiece'
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "net/DownloadProgress.h"

namespace {

Kel::DownloadProgress g_progress;

void BM_ProgressAddPiece(benchmark::State& state) {
  if (state.thread_index() == 0) g_progress.SetTotal(~0ULL);
  for (auto _ : state) g_progress.Add(4096);
  if (state.thread_index() == 0) benchmark::DoNotOptimize(g_progress.GetDone());
}
BENCHMARK(BM_ProgressAddPiece)->Threads(1)->Threads(4)->Threads(12)->UseRealTime();

void BM_CopyPiece(benchmark::State& state) {
  std::vector<char> from(4096, 'x');
  std::vector<char> to(4096);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyPiece);

}  // namespace
