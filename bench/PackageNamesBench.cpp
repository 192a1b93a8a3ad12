// Choosing the package for a new entry, as the download write thread does for
// every entry it stores: a content folder of 40 series with 5 packages each.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/AppFolders.h"
#include "core/TextUtils.h"
#include "packages/PackageNames.h"

namespace {

namespace fs = std::filesystem;

class ContentFolder {
 public:
  ContentFolder() {
    root_ = fs::temp_directory_path() / ("kel-bench-paks-" + std::to_string(::getpid())) / "Content";
    fs::create_directories(root_);
    for (int series = 0; series < 40; ++series) {
      for (int n = 1; n <= 5; ++n) {
        std::ofstream(root_ / MakePakFileName("area/s" + std::to_string(series) + "/", n)) << "x";
      }
    }
  }
  ~ContentFolder() {
    std::error_code ec;
    fs::remove_all(root_.parent_path(), ec);
  }
  std::string Folder() const { return root_.string() + "/"; }

 private:
  fs::path root_;
};

ContentFolder& SharedFolder() {
  static ContentFolder folder;
  return folder;
}

void BM_SelectPakForWrite(benchmark::State& state) {
  const std::string folder = SharedFolder().Folder();
  // 1: the folder as a normalised setting gives it, lower-cased over "Content".
  AppFolders::SetPackageFolder(state.range(0) ? ToLower(folder) : folder);
  for (auto _ : state) {
    benchmark::DoNotOptimize(AppFolders::SelectPakForWrite("area/s7/entry.bin", 1000));
  }
  AppFolders::SetPackageFolder("");
}
BENCHMARK(BM_SelectPakForWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
