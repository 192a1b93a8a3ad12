// The validation worker's check of one package (opened through the archive
// manager with Repair, Write and Check, then verified with every flag),
// against Python reading each entry's local header and stored bytes and
// taking zlib.crc32 of them, on the same warm 64 MiB package in the same run.
//
//   build/release/bench/kel_bench --benchmark_filter='ValidatePackage|PythonStoredCrc'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "packages/Zip.h"
#include "packages/ZipManager.h"
#include "update/WorkerServices.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 256;
constexpr int kEntrySize = 256 << 10;  // 64 MiB in all

// Made once per run in the temporary folder and removed at exit: the package
// (raw deflate at level 9, as packages store their entries) and descriptors
// for every entry, both written by Python.
struct BenchPackage {
  fs::path root;
  std::string pak;
  uint64_t size = 0;
  BenchPackage() {
    const char* tmp = std::getenv("TMPDIR");
    root = fs::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") / "kel-validate-bench";
    fs::remove_all(root);
    fs::create_directories(root / "program_data" / "file_descs");
    pak = (root / "bench.pak").string();
    const std::string script = R"PY(
import os, random, struct, sys, zipfile, zlib
root, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def count(k):
    return struct.pack('<H', k) if k < 0x8000 else struct.pack('<HH', 0xc000 | (k >> 16), k & 0xffff)
def cstr(b):
    return count(len(b)) + b
rnd = random.Random(5)
words = [b'mesh ', b'vertex ', b'planet ', b'terrain ', b'0.125 ', b'\n']
records = []
with zipfile.ZipFile(os.path.join(root, 'bench.pak'), 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for i in range(n):
        data = b''.join(rnd.choice(words) for _ in range(size // 4))[:size // 2] + rnd.randbytes(size // 2)
        name = 'territories/bench/e%04d.bin' % i
        z.writestr(name, data)
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        stored = c.compress(data) + c.flush()
        records.append(cstr(name.encode()) + struct.pack('<IIIIHH', zlib.crc32(data), zlib.crc32(stored),
                       len(data), len(stored), 1, 0) + cstr(b'7'))
open(os.path.join(root, 'program_data', 'file_descs', 'bench.xbc'), 'wb').write(
    struct.pack('<H', 1) + count(len(records)) + b''.join(records))
)PY";
    const fs::path scriptPath = root / "make.py";
    FILE* out = std::fopen(scriptPath.c_str(), "w");
    if (out == nullptr) return;
    std::fputs(script.c_str(), out);
    std::fclose(out);
    const std::string command = "python3 '" + scriptPath.string() + "' '" + root.string() + "' " +
                                std::to_string(kEntries) + " " + std::to_string(kEntrySize);
    if (std::system(command.c_str()) != 0) return;
    size = fs::file_size(pak);
    Kel::ZipManager::SetDirectory((root / "program_data").string() + "/");
  }
  ~BenchPackage() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const BenchPackage& Package() {
  static const BenchPackage package;
  return package;
}

void BM_ValidatePackage(benchmark::State& state) {
  const BenchPackage& p = Package();
  if (p.size == 0) {
    state.SkipWithError("no bench package");
    return;
  }
  const Kel::WorkerServices services = Kel::MakeDefaultWorkerServices();
  for (auto _ : state) services.verifyPackage(p.pak);
  // A check that dropped entries would have measured less than it claims.
  const std::optional<uint16_t> left = Kel::Zip::ReadEntryCountOnDisk(p.pak);
  if (!left || *left != kEntries) state.SkipWithError("the check changed the package");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size));
}

// The time Python itself reports for the walk, so its start-up is left out.
void BM_PythonStoredCrc(benchmark::State& state) {
  const BenchPackage& p = Package();
  if (p.size == 0) {
    state.SkipWithError("no bench package");
    return;
  }
  const std::string command = "python3 -c '"
                              "import struct, sys, time, zipfile, zlib\n"
                              "t = time.perf_counter()\n"
                              "f = open(sys.argv[1], \"rb\")\n"
                              "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                              "    f.seek(i.header_offset)\n"
                              "    h = struct.unpack(\"<IHHHHHIIIHH\", f.read(30))\n"
                              "    f.seek(h[9] + h[10], 1)\n"
                              "    zlib.crc32(f.read(i.compress_size))\n"
                              "print(time.perf_counter() - t)\n"
                              "' '" + p.pak + "'";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) state.SkipWithError("python failed");
    if (pipe != nullptr) pclose(pipe);
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size));
}

}  // namespace

BENCHMARK(BM_ValidatePackage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PythonStoredCrc)->Unit(benchmark::kMillisecond)->UseManualTime();
