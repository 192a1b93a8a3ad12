// Package archives: opening and searching a package of 10,000 entries, the
// rebuild scan over it, and entry conversion between data formats.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/KelMemoryStream.h"
#include "packages/DataFormat.h"
#include "packages/PakFile.h"
#include "packages/Zip.h"
#include "packages/ZipDirectory.h"
#include "packages/ZipRebuild.h"
#include "packages/ZipRecords.h"

namespace {

// Number of entries in the generated package, and the number of lookups made by
// BM_ZipFindEveryEntry per iteration.
constexpr int kEntries = 10000;

// Spreads names over 97 folders (i % 97); the same i always gives the same name, so lookups by
// EntryName find exactly what PackagePath wrote.
std::string EntryName(int i) { return "planet/tiles/" + std::to_string(i % 97) + "/t" + std::to_string(i) + ".bin"; }

// A package of kEntries stored entries of 1 to 8 KiB, written once per run.
const std::string& PackagePath() {
  // Built on first call into a temp file unique to the process: for each entry a local header, its
  // name and its data, then the central directory.
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("kel_bench_" + std::to_string(::getpid()) + ".pak")).string();
    std::mt19937 rng(3);
    std::string file;
    std::vector<Kel::ZipEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
      Kel::ZipEntry e;
      e.name = EntryName(i);
      e.nameLength = static_cast<uint16_t>(e.name.size());
      // Equal compressed and uncompressed sizes describe stored entries; 1024 + rng() % 7168
      // ranges from 1024 to 8191 bytes.
      e.compressedSize = e.uncompressedSize = 1024 + rng() % 7168;
      // The CRC is random and does not match the data.
      e.crc32 = static_cast<uint32_t>(rng());
      // At most 10,000 entries under 8 KiB keep the file near 82 MB, so offsets fit a uint32_t.
      e.localHeaderOffset = static_cast<uint32_t>(file.size());
      Kel::ZipLocalHeader h;
      h.crc32 = e.crc32;
      h.compressedSize = h.uncompressedSize = e.compressedSize;
      h.nameLength = e.nameLength;
      uint8_t header[Kel::kZipLocalHeaderSize];
      Kel::WriteZipLocalHeader(h, header);
      file.append(reinterpret_cast<const char*>(header), sizeof header);
      file += e.name;
      for (uint32_t k = 0; k < e.compressedSize; ++k) file += static_cast<char>(rng());
      entries.push_back(e);
    }
    Kel::ZipEndRecord end;
    end.entriesOnDisk = end.totalEntries = kEntries;
    // The directory's size and offset are filled in from the entries before LayOutZipDirectory;
    // the offset is the current file length because the directory follows the last entry's data.
    for (const auto& e : entries) end.directorySize += static_cast<uint32_t>(e.DirectoryLength());
    end.directoryOffset = static_cast<uint32_t>(file.size());
    std::string directory;
    Kel::LayOutZipDirectory(entries, end, directory);
    std::ofstream(p, std::ios::binary) << file << directory;
    // Registered once inside the initializer, so the file is removed at exit; by then
    // PackagePath() returns the finished static.
    std::atexit([] { std::filesystem::remove(PackagePath()); });
    return p;
  }();
  return path;
}

void BM_ZipOpen(benchmark::State& state) {
  const std::string& path = PackagePath();
  for (auto _ : state) {
    // The constructor's second argument comes from the case (0 and 7), and listing the entries is
    // timed together with the open.
    Kel::Zip zip(path, static_cast<uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(zip.ListEntries().size());
  }
}
BENCHMARK(BM_ZipOpen)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_ZipFindEveryEntry(benchmark::State& state) {
  // Opened once outside the loop so only lookups are timed, though building each name string is
  // timed with them.
  Kel::Zip zip(PackagePath(), 0);
  for (auto _ : state) {
    for (int i = 0; i < kEntries; ++i) benchmark::DoNotOptimize(zip.FindEntry(EntryName(i)));
  }
}
BENCHMARK(BM_ZipFindEveryEntry)->Unit(benchmark::kMillisecond);

void BM_ZipReadEveryEntry(benchmark::State& state) {
  Kel::Zip zip(PackagePath(), 0);
  const auto entries = zip.ListEntries();
  for (auto _ : state) {
    // Reads every listed entry in directory order and touches only its size.
    for (const auto& e : entries) benchmark::DoNotOptimize(zip.ReadEntry(e)->GetSize());
  }
}
BENCHMARK(BM_ZipReadEveryEntry)->Unit(benchmark::kMillisecond);

// Gives RebuildZipDirectory just the file size and a positioned-read callback over the open file;
// throughput is counted over the whole file.
void BM_ZipRebuildScan(benchmark::State& state) {
  Kel::PakFile file;
  file.Open(PackagePath(), Kel::PakFile::Access::Read);
  uint64_t size = 0;
  file.GetSize(size);
  for (auto _ : state) {
    Kel::ZipRebuiltDirectory out;
    Kel::RebuildZipDirectory(
        size, [&](uint64_t at, void* buffer, size_t count) { return file.ReadAt(at, buffer, count); },
        out);
    benchmark::DoNotOptimize(out.entries.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_ZipRebuildScan)->Unit(benchmark::kMillisecond);

// Text-like lines of the form "face N M" from a fixed seed, cut to exactly size bytes, so the last
// line may be partial.
std::string EntryContent(size_t size) {
  std::mt19937 rng(11);
  std::string s;
  while (s.size() < size) s += "face " + std::to_string(rng() % 5000) + " " + std::to_string(rng() % 9) + "\n";
  s.resize(size);
  return s;
}

// The 4 MiB text is converted once from format 0 to from outside the timing; each iteration then
// times the conversion from from to to, and the plain length is passed as the last argument.
void BM_ConvertDataFormat(benchmark::State& state) {
  const auto from = static_cast<uint32_t>(state.range(0));
  const auto to = static_cast<uint32_t>(state.range(1));
  const std::string plain = EntryContent(4u << 20);
  auto source = Kel::ConvertDataFormat(reinterpret_cast<const uint8_t*>(plain.data()),
                                       static_cast<uint32_t>(plain.size()), 0, from, 1234);
  for (auto _ : state) {
    auto out = Kel::ConvertDataFormat(source->GetData(), source->GetSize(), from, to, 1234,
                                      static_cast<uint32_t>(plain.size()));
    benchmark::DoNotOptimize(out->GetSize());
  }
  // Throughput counts the plain bytes for every pair, whichever direction is converted.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
}
// Pairs run 0 to 8 and back, 0 to 2 and back, and 0 to 4.
BENCHMARK(BM_ConvertDataFormat)
    ->Args({0, 8})
    ->Args({8, 0})
    ->Args({0, 2})
    ->Args({2, 0})
    ->Args({0, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace
