// Download speed of the HTTP client: one-shot GETs of a local file into a sink
// that only counts, over loopback. The server is started by
// bench/http_compare.sh, which also times curl on the same file for
// comparison; run alone, the benchmark reports that it has no server.
//
//   bench/http_compare.sh build/rel/bench/kel_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/KelURI.h"
#include "net/HttpRequest.h"

namespace {

void BM_HttpGetLocalFile(benchmark::State& state) {
  const char* url = std::getenv("KEL_BENCH_HTTP_URL");
  if (!url) {
    state.SkipWithError("KEL_BENCH_HTTP_URL is not set (run bench/http_compare.sh)");
    return;
  }
  const KelURI address(url, true);
  uint64_t bytes = 0;
  for (auto _ : state) {
    bool sent = false;
    const bool ok = HttpGet(
        address,
        [&bytes](const char*, unsigned int size) {
          bytes += size;
          return true;
        },
        sent, HttpRequestDesc());
    if (!ok) {
      state.SkipWithError("request failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HttpGetLocalFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
