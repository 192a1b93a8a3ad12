// The client comparison's hot path: SHA-1 of a whole file read in 64 KiB
// pieces, against sha1sum on the same (warm) file in the same run.
//
//   build/release/bench/kel_bench --benchmark_filter='FileSha1|Sha1sum'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update/ClientUpdate.h"

namespace {

constexpr size_t kFileSize = size_t{256} << 20;

// Made once per run in the temporary folder and removed at exit.
const std::string& BenchFile() {
  static const struct File {
    std::string path;
    File() {
      const char* tmp = std::getenv("TMPDIR");
      path = (std::filesystem::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") / "kel-file-sha1-bench.bin").string();
      std::vector<char> block(size_t{1} << 20);
      uint64_t x = 0x9E3779B97F4A7C15ull;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (size_t written = 0; written < kFileSize; written += block.size()) {
        for (size_t i = 0; i < block.size(); i += 8) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          std::memcpy(block.data() + i, &x, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    ~File() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } file;
  return file.path;
}

void BM_FileSha1(benchmark::State& state) {
  const std::string& path = BenchFile();
  for (auto _ : state) benchmark::DoNotOptimize(Kel::UpdateManager::FileSha1(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

void BM_Sha1sum(benchmark::State& state) {
  const std::string command = "sha1sum '" + BenchFile() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha1sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

}  // namespace

BENCHMARK(BM_FileSha1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time: the work happens in a child process.
BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime();
