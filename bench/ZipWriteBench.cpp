// Package writing: adding 10,000 entries to a new package and committing
// it, and the worst defragmentation (the first entry removed, so every other
// entry moves). Pair with `dd` of the same byte count on the same disk.
//
// The append cases store 128 MiB as entries of one size (4 KiB, 64 KiB,
// 1 MiB) into one package, commit included, next to a plain write loop of
// the same bytes in the same sizes into one file: the floor the writer is
// measured against. Files go to $KEL_BENCH_DIR (default: the temp folder),
// so both land on the same file system. Every package written must be
// committed whole, or the case stops with an error. The pass case is the write thread's open, store one entry, commit, on a
// package that already holds many. bench/zip_write_compare.sh compares the
// writer with a plain write loop, process by process, checking every output.
//
//   build/rel/bench/kel_bench --benchmark_filter='Zip(Add|Defragment|Append|Pass)|PlainWrite'
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "packages/FileDesc.h"
#include "packages/Zip.h"

namespace {

constexpr int kEntries = 10000;

std::string BenchPath(const char* what) {
  const char* dir = std::getenv("KEL_BENCH_DIR");
  const std::filesystem::path folder =
      dir != nullptr && *dir != '\0' ? std::filesystem::path(dir)
                                     : std::filesystem::temp_directory_path();
  return (folder / ("kel_bench_" + std::string(what) + "_" + std::to_string(::getpid()) + ".pak"))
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

// A run whose commit failed would look fast: each package written must
// end in an end record that counts every entry.
bool Committed(benchmark::State& state, const std::string& path, size_t count) {
  const std::optional<uint16_t> onDisk = Kel::Zip::ReadEntryCountOnDisk(path);
  if (onDisk && *onDisk == count) return true;
  state.SkipWithError("the package was not committed whole");
  return false;
}

void BM_ZipAddEntries(benchmark::State& state) {
  const std::string path = BenchPath("add");
  Entries();  // made before the clock runs
  for (auto _ : state) {
    std::filesystem::remove(path);
    {
      Kel::Zip zip(path, Kel::Zip::Write);
      AddAll(zip);
    }  // the destructor's commit is part of the measured work
    state.PauseTiming();
    const bool committed = Committed(state, path, kEntries);
    state.ResumeTiming();
    if (!committed) break;
  }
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

// 128 MiB of incompressible bytes, sliced into entries of the case's size.
constexpr size_t kStreamBytes = size_t{128} << 20;

const std::string& StreamBytes() {
  static const std::string bytes = [] {
    std::string b(kStreamBytes, '\0');
    std::mt19937_64 rng(11);
    for (size_t i = 0; i + 8 <= b.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(&b[i], &v, 8);
    }
    return b;
  }();
  return bytes;
}

// What the download's write thread does: thousands of entries, one package,
// one commit at the end. With a second argument of 1 the package sits in a
// folder whose name has capitals while the archive is named in lower case,
// as the archive manager names it: every look-up of the folder then goes
// through the case-resolving file layer.
void BM_ZipAppendStream(benchmark::State& state) {
  const auto entrySize = static_cast<size_t>(state.range(0));
  const bool mixedCase = state.range(1) != 0;
  const std::string& bytes = StreamBytes();
  const size_t count = bytes.size() / entrySize;
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i)
    names.push_back("territories/t1/generated/planets/p1/" + std::to_string(i % 61) + "/tile_" +
                    std::to_string(i) + ".bin");
  std::string path = BenchPath("append");
  std::string onDisk = path;
  std::filesystem::path folder;
  if (mixedCase) {
    const std::string below = "Kel_Bench_" + std::to_string(::getpid()) + "/Public_Users_Data/Dynamic_Content";
    folder = std::filesystem::path(BenchPath("x")).parent_path() / below;
    std::filesystem::create_directories(folder);
    std::string lower = below + "/territories_t1_01.pak";
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    path = (std::filesystem::path(BenchPath("x")).parent_path() / lower).string();
    onDisk = (folder / "territories_t1_01.pak").string();
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(onDisk);
    state.ResumeTiming();
    {
      Kel::Zip zip(path, Kel::Zip::Write);
      for (size_t i = 0; i < count; ++i) {
        FileDesc desc;
        desc.size = desc.storedSize = static_cast<uint32_t>(entrySize);
        zip.AddEntry(names[i], desc, bytes.data() + i * entrySize, desc.storedSize);
      }
    }
    state.PauseTiming();
    const bool committed = Committed(state, onDisk, count);
    state.ResumeTiming();
    if (!committed) break;
  }
  std::filesystem::remove(onDisk);
  if (mixedCase) std::filesystem::remove_all(folder.parent_path().parent_path());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * entrySize));
}
BENCHMARK(BM_ZipAppendStream)
    ->ArgNames({"entry", "mixedcase"})
    ->Args({4 << 10, 0})
    ->Args({64 << 10, 0})
    ->Args({1 << 20, 0})
    ->Args({4 << 10, 1})
    ->Args({64 << 10, 1})
    ->Args({1 << 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The write thread's pass when it keeps up with the downloads: open the
// package for writing, store one entry, commit. Per pass, with the package
// holding the argument's number of entries of 4 KiB.
void BM_ZipPassOfOneEntry(benchmark::State& state) {
  const auto held = static_cast<size_t>(state.range(0));
  const std::string& bytes = StreamBytes();
  const std::string path = BenchPath("pass");
  std::filesystem::remove(path);
  {
    Kel::Zip zip(path, Kel::Zip::Write);
    for (size_t i = 0; i < held; ++i) {
      FileDesc desc;
      desc.size = desc.storedSize = 4096;
      zip.AddEntry("territories/t1/generated/planets/p1/held_" + std::to_string(i) + ".bin", desc,
                   bytes.data() + i * 4096 % (bytes.size() - 4096), desc.storedSize);
    }
  }
  size_t k = 0;
  for (auto _ : state) {
    Kel::Zip zip(path, Kel::Zip::Repair | Kel::Zip::Write);
    FileDesc desc;
    desc.size = desc.storedSize = 4096;
    // One name over and over: the package does not grow between passes.
    zip.AddEntry("territories/t1/generated/planets/p1/new.bin", desc,
                 bytes.data() + (k++ % 1000) * 4096, desc.storedSize);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_ZipPassOfOneEntry)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The floor: the same bytes written in the same sizes, in order, into one
// file. With a second argument of 1 every piece is preceded by as many bytes
// as a package puts before an entry's data (local header and name), written
// with it in one call: what the package writes, less its bookkeeping.
void BM_PlainWriteStream(benchmark::State& state) {
  const auto entrySize = static_cast<size_t>(state.range(0));
  const bool framed = state.range(1) != 0;
  const std::string& bytes = StreamBytes();
  const size_t count = bytes.size() / entrySize;
  // 30-byte local header and a name as long as the package's.
  const std::string frame(30 + std::string("territories/t1/generated/planets/p1/30/tile_10000.bin").size(), 'h');
  const std::string path = BenchPath("plain");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      break;
    }
    for (size_t i = 0; i < count; ++i) {
      iovec pieces[2] = {{const_cast<char*>(frame.data()), framed ? frame.size() : 0},
                         {const_cast<char*>(bytes.data() + i * entrySize), entrySize}};
      size_t left = pieces[0].iov_len + pieces[1].iov_len;
      while (left > 0) {
        const ssize_t n = ::writev(fd, pieces, 2);
        if (n <= 0) break;
        auto done = static_cast<size_t>(n);
        left -= done;
        for (iovec& p : pieces) {
          const size_t step = std::min(p.iov_len, done);
          p.iov_base = static_cast<char*>(p.iov_base) + step;
          p.iov_len -= step;
          done -= step;
        }
      }
    }
    ::close(fd);
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * entrySize));
}
BENCHMARK(BM_PlainWriteStream)
    ->ArgNames({"entry", "framed"})
    ->Args({4 << 10, 0})
    ->Args({64 << 10, 0})
    ->Args({1 << 20, 0})
    ->Args({4 << 10, 1})
    ->Args({64 << 10, 1})
    ->Args({1 << 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
