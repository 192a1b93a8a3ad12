// File lookups as the program makes them: lower-cased paths over mixed-case
// folders, and folder sizes over thousands of files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/FilesAndPaths.h"

namespace {

namespace fs = std::filesystem;

// A six-level tree with mixed-case names and a few siblings per level.
class Tree {
 public:
  // Creates the tree under the temporary folder with the process id in its name, so two runs at
  // once get separate trees; every folder on the way down to the leaf holds 20 Other_ folders
  // beside the one Level_ folder it leads into.
  Tree() {
    root_ = fs::temp_directory_path() / ("kel-bench-files-" + std::to_string(::getpid()));
    fs::path p = root_;
    for (int level = 0; level < 6; ++level) {
      for (int sibling = 0; sibling < 20; ++sibling) {
        fs::create_directories(p / ("Other_" + std::to_string(sibling)));
      }
      p /= "Level_" + std::to_string(level) + "_Mixed";
      fs::create_directories(p);
    }
    // The one target file, Terrain_07.PAK, sits six levels deep in the last Level_5_Mixed folder.
    std::ofstream(p / "Terrain_07.PAK") << "x";
    exact_ = (p / "Terrain_07.PAK").string();
    // Spreads 4000 files over the root's 20 Other_ folders by i % 20, 200 each, of i % 97 bytes;
    // for example, i = 25 gives Other_5/File_25.pak holding 25 bytes.
    for (int i = 0; i < 4000; ++i) {
      std::ofstream(root_ / ("Other_" + std::to_string(i % 20)) / ("File_" + std::to_string(i) + ".pak"))
          << std::string(static_cast<size_t>(i % 97), 'd');
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::string& Exact() const { return exact_; }
  std::string Root() const { return root_.string(); }

 private:
  fs::path root_;
  std::string exact_;
};

// A function-local static, so the tree is built on first use, shared by all three benchmarks, and
// removed by the destructor at program exit.
Tree& SharedTree() {
  static Tree tree;
  return tree;
}

void BM_FileExistsExact(benchmark::State& state) {
  const std::string path = SharedTree().Exact();
  for (auto _ : state) benchmark::DoNotOptimize(FileExists(path));
}
BENCHMARK(BM_FileExistsExact);

void BM_FileExistsMisCased(benchmark::State& state) {
  // The same file after NormalizePath, which the benchmark name treats as mis-cased against the
  // mixed-case names on disk.
  const std::string path = NormalizePath(SharedTree().Exact());
  for (auto _ : state) benchmark::DoNotOptimize(FileExists(path));
}
BENCHMARK(BM_FileExistsMisCased);

void BM_GetDirectorySize(benchmark::State& state) {
  const std::string root = SharedTree().Root();
  for (auto _ : state) benchmark::DoNotOptimize(GetDirectorySize(root));
}
BENCHMARK(BM_GetDirectorySize)->Unit(benchmark::kMillisecond);

}  // namespace
