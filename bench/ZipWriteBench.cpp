// Package writing: adding 10,000 entries to a new package and committing
// it, and the worst defragmentation (the first entry removed, so every other
// entry moves). Pair with `dd` of the same byte count on the same disk.
//
//   build/rel/bench/kel_bench --benchmark_filter='ZipAdd|ZipDefragment'
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "packages/FileDesc.h"
#include "packages/Zip.h"

namespace {

constexpr int kEntries = 10000;

std::string BenchPath(const char* what) {
  return (std::filesystem::temp_directory_path() /
          ("kel_bench_" + std::string(what) + "_" + std::to_string(::getpid()) + ".pak"))
      .string();
}

// Stored entries of 1 to 8 KiB; the CRC fields are not checked by writing.
struct Payload {
  std::vector<std::string> names;
  std::vector<std::string> data;
};

const Payload& Entries() {
  static const Payload payload = [] {
    Payload p;
    std::mt19937 rng(5);
    for (int i = 0; i < kEntries; ++i) {
      p.names.push_back("planet/tiles/" + std::to_string(i % 97) + "/t" + std::to_string(i) + ".bin");
      std::string bytes(1024 + rng() % 7168, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      p.data.push_back(std::move(bytes));
    }
    return p;
  }();
  return payload;
}

void AddAll(Kel::Zip& zip) {
  const Payload& p = Entries();
  for (int i = 0; i < kEntries; ++i) {
    FileDesc desc;
    desc.size = desc.storedSize = static_cast<uint32_t>(p.data[i].size());
    zip.AddEntry(p.names[i], desc, p.data[i].data(), desc.storedSize);
  }
}

void BM_ZipAddEntries(benchmark::State& state) {
  const std::string path = BenchPath("add");
  for (auto _ : state) {
    std::filesystem::remove(path);
    Kel::Zip zip(path, Kel::Zip::Write);
    AddAll(zip);
  }  // the destructor's commit is part of the measured work
  std::filesystem::remove(path);
}
BENCHMARK(BM_ZipAddEntries)->Unit(benchmark::kMillisecond);

void BM_ZipDefragmentAllMove(benchmark::State& state) {
  const std::string path = BenchPath("defrag");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    {
      Kel::Zip zip(path, Kel::Zip::Write);
      AddAll(zip);
    }
    Kel::Zip zip(path, Kel::Zip::Write);
    zip.RemoveEntry(Entries().names[0]);
    state.ResumeTiming();
    zip.Defragment(nullptr);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_ZipDefragmentAllMove)->Unit(benchmark::kMillisecond);

}  // namespace
