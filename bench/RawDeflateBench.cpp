// Raw deflate at level 9 and inflate of package-entry-sized data, through the
// memory stream's growth rule as the entry converter uses them.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/KelMemoryStream.h"
#include "core/RawDeflate.h"

namespace {

// Seed 7 makes the data the same on every run: about one step in four appends 256 random bytes
// that compress poorly, and the rest append short compressible text lines.
std::string MixedData(size_t size) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    if (rng() % 4 == 0) {
      for (int k = 0; k < 256; ++k) s += static_cast<char>(rng());
    } else {
      s += "vertex " + std::to_string(rng() % 1000) + " normal " + std::to_string(rng() % 50) + "\n";
    }
  }
  // The last piece can overshoot, so the string is cut back to exactly size.
  s.resize(size);
  return s;
}

void BM_DeflateRawLevel9(benchmark::State& state) {
  const std::string data = MixedData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // A fresh stream starting at 128 bytes on each pass puts the growth up to the output size in
    // the timed cost.
    KelMemoryStream out(128);
    benchmark::DoNotOptimize(
        DeflateRaw(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), out, 9));
  }
  // The throughput is counted on the uncompressed size, not on the output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DeflateRawLevel9)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_InflateRaw(benchmark::State& state) {
  const std::string data = MixedData(static_cast<size_t>(state.range(0)));
  KelMemoryStream packed(128);
  // The input is compressed once before the loop, so only inflation is timed.
  DeflateRaw(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), packed, 9);
  for (auto _ : state) {
    KelMemoryStream out(128);
    benchmark::DoNotOptimize(InflateRaw(packed.GetData(), packed.GetSize(), out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 128000000 still fits the uint32_t size passed to DeflateRaw.
BENCHMARK(BM_InflateRaw)->Arg(1 << 20)->Arg(128000000)->Unit(benchmark::kMillisecond);

}  // namespace
