// Text utilities on the sizes they meet: crash archives of a few MB, paths per lookup.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/TextUtils.h"

namespace {

// Fills n bytes from a Mersenne Twister seeded with 1, so every run and every case sees the same
// input; the low byte of each draw can take any of the 256 values.
std::string RandomBytes(size_t n) {
  std::mt19937 rng(1);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void BM_Base64Encode(benchmark::State& state) {
  const std::string data = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Base64Encode(data, 76));
  // Throughput counts the input bytes, not the longer output the encoder produces.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 4 << 20 gives 4,194,304 input bytes per iteration.
BENCHMARK(BM_Base64Encode)->Arg(4 << 20);

void BM_UrlEncode(benchmark::State& state) {
  const std::string data = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(UrlEncode(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UrlEncode)->Arg(4 << 20);

void BM_XmlEscapeText(benchmark::State& state) {
  const std::string data = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(XmlEscapeText(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// XML escaping runs on 1 MiB of random bytes, a quarter of the size given to the two encoders.
BENCHMARK(BM_XmlEscapeText)->Arg(1 << 20);

// One fixed mixed-case path; no byte count is set, so the report is time per call.
void BM_ToLowerPath(benchmark::State& state) {
  const std::string path = "/home/User/Documents/Game Data/Planets/Planet_0042/Terrain_07.PAK";
  for (auto _ : state) benchmark::DoNotOptimize(ToLower(path));
}
BENCHMARK(BM_ToLowerPath);

}  // namespace
