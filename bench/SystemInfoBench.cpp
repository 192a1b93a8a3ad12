// Machine facts: the one-time gathering, the memory refresh a crash handler
// makes (against a plain stream read of the same file), and the adapter-name
// lookup in a device list of pci.ids size (about 1.3 MB), last vendor last.
//
//   build/rel/bench/kel_bench --benchmark_filter='Gather|Meminfo|PciName'
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/SystemInfo.h"
#include "platform/SystemFacts.h"

namespace {

void BM_GatherThisMachine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SystemInfo::Gather("/"));
}
BENCHMARK(BM_GatherThisMachine);

void BM_MeminfoOurs(benchmark::State& state) {
  Kel::Sys::MemoryStatus status;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Kel::Sys::ReadMemoryStatus("/", &status));
  }
}
BENCHMARK(BM_MeminfoOurs);

void BM_MeminfoStream(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in("/proc/meminfo");
    unsigned long long total = 0;
    unsigned long long available = 0;
    for (std::string line; std::getline(in, line);) {
      std::sscanf(line.c_str(), "MemTotal: %llu", &total);
      std::sscanf(line.c_str(), "MemAvailable: %llu", &available);
    }
    benchmark::DoNotOptimize(total + available);
  }
}
BENCHMARK(BM_MeminfoStream);

// A root folder holding a generated usr/share/misc/pci.ids, removed at exit.
struct PciTree {
  std::string root;
  ~PciTree() { std::filesystem::remove_all(root); }
};

const std::string& PciRoot() {
  static const PciTree tree{[] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kel-bench-pci-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "usr/share/misc");
    std::ofstream out(dir / "usr/share/misc/pci.ids");
    char line[96];
    for (unsigned vendor = 0; vendor < 0x800; ++vendor) {
      std::snprintf(line, sizeof line, "%04x  Vendor number %u\n", vendor, vendor);
      out << line;
      for (unsigned device = 0; device < 16; ++device) {
        std::snprintf(line, sizeof line, "\t%04x  Device %u of vendor %u\n", device, device, vendor);
        out << line;
      }
    }
    return dir.string();
  }()};
  return tree.root;
}

void BM_PciNameLookup(benchmark::State& state) {
  const std::string& root = PciRoot();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Kel::Sys::LookupPciDeviceName(root, 0x7FF, 0xF));
  }
}
BENCHMARK(BM_PciNameLookup);

}  // namespace
