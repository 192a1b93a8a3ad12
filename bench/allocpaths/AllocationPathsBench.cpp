// The launcher's allocation-heavy paths: reading a client file list, opening
// a package and listing its directory, and path string work. This file is
// built twice, into kel_alloc_bench (operator new from the small-block
// allocator, as in the programs) and kel_alloc_bench_system (the C library's
// allocator); bench/alloc_compare.sh runs both and prints the ratios.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/TextUtils.h"
#include "packages/Zip.h"
#include "packages/ZipDirectory.h"
#include "packages/ZipRecords.h"
#include "update/FileList.h"

namespace {

std::string EntryPath(int i) {
  return "data\\Planet" + std::to_string(i % 61) + "\\Tiles\\Tile_" + std::to_string(i) + ".PAK";
}

std::string MakeFileList(int entries) {
  std::string xml = "<?xml version=\"1.0\"?>\n<files version=\"2.0.15.301\" client_crc=\"1a2b3c4d\" client_crc64=\"0\">\n";
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  for (int i = 0; i < entries; ++i) {
    xml += "  <file path=\"" + EntryPath(i) + "\" sha1=\"" + hex + "\" sha1_zip=\"" + hex +
           "\" size=\"" + std::to_string(1000 + i) + "\" size_zip=\"" + std::to_string(500 + i) +
           "\"/>\n";
  }
  return xml + "</files>\n";
}

void BM_ParseClientFileList(benchmark::State& state) {
  const std::string xml = MakeFileList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FileList list = ParseFileList(xml);
    benchmark::DoNotOptimize(list.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseClientFileList)->Arg(3000)->Unit(benchmark::kMillisecond);

constexpr int kPackageEntries = 5000;

// A package of small stored entries, written once per run.
const std::string& PackagePath() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("kel_alloc_bench_" + std::to_string(::getpid()) + ".pak"))
                              .string();
    std::string file;
    std::vector<Kel::ZipEntry> entries;
    for (int i = 0; i < kPackageEntries; ++i) {
      Kel::ZipEntry e;
      e.name = "planet/tiles/" + std::to_string(i % 97) + "/t" + std::to_string(i) + ".bin";
      e.nameLength = static_cast<uint16_t>(e.name.size());
      e.compressedSize = e.uncompressedSize = 64;
      e.crc32 = static_cast<uint32_t>(i * 2654435761u);
      e.localHeaderOffset = static_cast<uint32_t>(file.size());
      Kel::ZipLocalHeader h;
      h.crc32 = e.crc32;
      h.compressedSize = h.uncompressedSize = e.compressedSize;
      h.nameLength = e.nameLength;
      uint8_t header[Kel::kZipLocalHeaderSize];
      Kel::WriteZipLocalHeader(h, header);
      file.append(reinterpret_cast<const char*>(header), sizeof header);
      file += e.name;
      file.append(e.compressedSize, static_cast<char>(i));
      entries.push_back(e);
    }
    Kel::ZipEndRecord end;
    end.entriesOnDisk = end.totalEntries = kPackageEntries;
    for (const auto& e : entries) end.directorySize += static_cast<uint32_t>(e.DirectoryLength());
    end.directoryOffset = static_cast<uint32_t>(file.size());
    std::string directory;
    Kel::LayOutZipDirectory(entries, end, directory);
    std::ofstream(p, std::ios::binary) << file << directory;
    std::atexit([] { std::filesystem::remove(PackagePath()); });
    return p;
  }();
  return path;
}

void BM_OpenPackageAndListEntries(benchmark::State& state) {
  const std::string& path = PackagePath();
  for (auto _ : state) {
    Kel::Zip zip(path, 0);
    std::vector<Kel::Zip::Entry> entries = zip.ListEntries();
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetItemsProcessed(state.iterations() * kPackageEntries);
}
BENCHMARK(BM_OpenPackageAndListEntries)->Unit(benchmark::kMillisecond);

// What comparing a file list with the installation does to its paths: native
// form, lower case for the lookup, the folder part, and a map by name.
void BM_PathStrings(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::unordered_map<std::string, std::string> byName;
    for (int i = 0; i < count; ++i) {
      std::string path = EntryPath(i);
      for (char& c : path) {
        if (c == '\\') c = '/';
      }
      std::string lower = ToLower(path);
      const size_t slash = lower.rfind('/');
      byName.emplace(lower.substr(slash + 1), "/opt/game/" + path.substr(0, slash));
    }
    benchmark::DoNotOptimize(byName.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PathStrings)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
