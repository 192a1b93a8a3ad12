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
  // The file's size, when the script gives it: every answer must be whole.
  const char* sizeText = std::getenv("KEL_BENCH_HTTP_SIZE");
  const uint64_t expected = sizeText != nullptr ? std::strtoull(sizeText, nullptr, 10) : 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    bool sent = false;
    uint64_t body = 0;
    const bool ok = HttpGet(
        address,
        [&body](const char*, unsigned int size) {
          body += size;
          return true;
        },
        sent, HttpRequestDesc());
    if (!ok || (expected != 0 && body != expected)) {
      state.SkipWithError("request failed or answer cut short");
      return;
    }
    bytes += body;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HttpGetLocalFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
