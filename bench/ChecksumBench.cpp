// Checksum throughput over one 1 GiB buffer in memory: our SHA-1 against
// libcrypto's EVP SHA-1, our CRC-32 against zlib's crc32, and MD5 for scale.
//
//   build/rel/bench/kel_bench --benchmark_filter='Sha1|Crc32'
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Crc32.h"
#include "core/KelCryptSHA1.h"
#include "core/Md5.h"

namespace {

// 2^30 bytes, which fits in uint32_t, so the casts to it in the SHA-1 benchmarks keep the whole
// length.
constexpr size_t kBufferSize = size_t{1} << 30;

const std::vector<uint8_t>& Buffer() {
  // The static local is filled once, on the first call. Each benchmark calls Buffer() before its
  // timed loop, so filling the gigabyte is never measured.
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b(kBufferSize);
    // A xorshift generator; a zero start would keep every word zero, so the seed is nonzero.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    // The size is a multiple of 8, so each 8-byte copy stays inside the buffer.
    for (size_t i = 0; i < b.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(b.data() + i, &x, 8);
    }
    return b;
  }();
  return buffer;
}

void BM_Sha1Ours(benchmark::State& state) {
  const std::vector<uint8_t>& data = Buffer();
  for (auto _ : state) {
    KelCryptSHA1 sha;
    sha.Update(data.data(), static_cast<uint32_t>(data.size()));
    uint8_t digest[KelCryptSHA1::kDigestSize];
    sha.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  // Bytes per run times the number of runs, e.g. 3 runs report 3 GiB, from which the library
  // derives throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void BM_Sha1OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t>& data = Buffer();
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A one-shot EVP digest of the same buffer; only the first `length` bytes of digest are set,
    // 20 for SHA-1.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void BM_Crc32Ours(benchmark::State& state) {
  const std::vector<uint8_t>& data = Buffer();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void BM_Crc32Zlib(benchmark::State& state) {
  const std::vector<uint8_t>& data = Buffer();
  for (auto _ : state) {
    // A start value of 0 is zlib's initial CRC.
    benchmark::DoNotOptimize(crc32_z(0, data.data(), static_cast<z_size_t>(data.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

// Small inputs show the per-call cost: most client files are small.
void BM_Sha1OursSmall(benchmark::State& state) {
  const std::vector<uint8_t>& data = Buffer();
  const auto size = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    KelCryptSHA1 sha;
    sha.Update(data.data(), size);
    uint8_t digest[KelCryptSHA1::kDigestSize];
    sha.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_Crc32OursSmall(benchmark::State& state) {
  const std::vector<uint8_t>& data = Buffer();
  const auto size = static_cast<uint64_t>(state.range(0));
  // Both small CRC benchmarks start 3 bytes into the buffer, so ours and zlib's read the same
  // bytes at the same offset from the allocation.
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(data.data() + 3, size));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_Crc32ZlibSmall(benchmark::State& state) {
  const std::vector<uint8_t>& data = Buffer();
  const auto size = static_cast<z_size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, data.data() + 3, size));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_Md5Digest(benchmark::State& state) {
  // The input is state.range(0) 'k' characters, built once outside the timed loop.
  const std::string text(static_cast<size_t>(state.range(0)), 'k');
  for (auto _ : state) benchmark::DoNotOptimize(Md5Digest(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// The large runs report in milliseconds and each measures for at least 2 s; the small ones keep
// the library's defaults.
BENCHMARK(BM_Sha1Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha1OpenSsl)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Crc32Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Each Arg is one input size in bytes.
BENCHMARK(BM_Sha1OursSmall)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Crc32OursSmall)->Arg(16)->Arg(100)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Crc32ZlibSmall)->Arg(16)->Arg(100)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Md5Digest)->Arg(20);
