// Deciphering a package entry in place, and drawing from the 48-bit generator.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/RC4Cipher.h"
#include "core/Random48.h"

namespace {

void BM_RC4CipherProcess(benchmark::State& state) {
  std::vector<uint8_t> entry(static_cast<size_t>(state.range(0)), 0x5A);
  const uint8_t salt[4] = {0x26, 0x39, 0xf4, 0xcb};
  for (auto _ : state) {
    // The cipher is built inside the loop, so each iteration also pays for key setup and the drop,
    // as each new entry would.
    Kel::RC4Cipher cipher(Kel::kPackageEntryKey, 16, salt, 4, Kel::kPackageEntryDrop);
    // Input and output are the same buffer; the contents change on every pass, but the size stays
    // the same.
    cipher.Process(entry.data(), static_cast<int32_t>(entry.size()), entry.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 16 << 20 is 16,777,216 bytes, which still fits the int32_t length.
BENCHMARK(BM_RC4CipherProcess)->Arg(4096)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_Random48NextU32(benchmark::State& state) {
  Random48 generator(0x1234ABCD330EULL);
  for (auto _ : state) benchmark::DoNotOptimize(generator.NextU32());
}
BENCHMARK(BM_Random48NextU32);

}  // namespace
