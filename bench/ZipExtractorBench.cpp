// Client-file extraction: ZipExtractor against Info-ZIP unzip on the same
// archive (one 64 MiB deflated file, half random, half text-like). Wall time:
// unzip runs as a child process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "packages/ZipExtractor.h"

namespace {

namespace fs = std::filesystem;

// Made on first call: a folder unique to the process with src and out subfolders, a 64 MiB file
// and client.zip packed from it.
const fs::path& BenchFolder() {
  static const fs::path folder = [] {
    const fs::path f = fs::temp_directory_path() / ("kel_bench_extract_" + std::to_string(::getpid()));
    fs::create_directories(f / "src");
    fs::create_directories(f / "out");
    std::mt19937 rng(7);
    std::string data(64u << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
      // Even 4096-byte blocks are random and odd ones repeat the 23 letters a to w: bytes 0 to
      // 4095 are random, and byte 4096 is 'a' + 4096 % 23, which is 'k'.
      data[i] = (i / 4096) % 2 == 0 ? static_cast<char>(rng()) : static_cast<char>('a' + (i % 23));
    }
    std::ofstream(f / "src" / "client.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    const std::string command = "cd '" + (f / "src").string() + "' && zip -q -X client.zip client.bin";
    // -X leaves out extra file attributes; without the archive no case can run, so a failed zip
    // aborts.
    if (std::system(command.c_str()) != 0) std::abort();
    // Removes the whole folder at exit, including whatever the extractions left in out.
    std::atexit([] { fs::remove_all(BenchFolder()); });
    return f;
  }();
  return folder;
}

void BM_ZipExtractorExtractAll(benchmark::State& state) {
  const std::string zip = (BenchFolder() / "src" / "client.zip").string();
  const std::string out = (BenchFolder() / "out").string();
  for (auto _ : state) {
    // A new extractor is built each iteration, so opening the archive is timed along with the
    // extraction.
    ZipExtractor(zip).ExtractAll(out);
  }
  // Throughput counts the 64 MiB of uncompressed data.
  state.SetBytesProcessed(state.iterations() * (int64_t{64} << 20));
}
BENCHMARK(BM_ZipExtractorExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// -o overwrites without asking and -q keeps output quiet, so repeated iterations into the same
// folder never stall on a prompt; process start-up is part of the wall time.
void BM_UnzipToolExtract(benchmark::State& state) {
  const std::string command = "unzip -o -q '" + (BenchFolder() / "src" / "client.zip").string() +
                              "' -d '" + (BenchFolder() / "out").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{64} << 20));
}
BENCHMARK(BM_UnzipToolExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
