// Registry reads and writes on a store of realistic size: a read parses the
// whole file; a write is a locked rewrite with two fsyncs. The options page
// applies nine settings in a row, measured as one step.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "platform/RegistryStore.h"

namespace {

class RegistryFixture {
 public:
  RegistryFixture() {
    dir_ = std::filesystem::temp_directory_path() /
           ("kel-bench-registry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    Kel::Sys::RegistryStore::SetFilesForTesting((dir_ / "user.ini").string(),
                                                (dir_ / "machine.ini").string());
    SetSiteNameForTesting("");
    // About as many values as a long-used installation holds.
    for (uint32_t i = 0; i < 60; ++i) {
      SetRegistryDword("DynamicContent\\Packages", "planets/" + std::to_string(i) + "/data", &i,
                       kScopeUser);
    }
  }
  ~RegistryFixture() {
    Kel::Sys::RegistryStore::SetFilesForTesting("", "");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

void BM_RegistryRead(benchmark::State& state) {
  RegistryFixture fixture;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetRegistryDword(Kel::Settings::DownloadThreadCount));
  }
}
BENCHMARK(BM_RegistryRead);

void BM_RegistryApplyOptionsPage(benchmark::State& state) {
  RegistryFixture fixture;
  DWORD n = 0;
  for (auto _ : state) {
    ++n;
    using namespace Kel::Settings;
    SetRegistryDword(Bandwidth, 1000 + n);
    SetRegistryDword(DownloadThreadCount, 12 + (n & 3));
    SetRegistryBool(SafeMode, n & 1);
    SetRegistryBool(WindowMode, n & 1);
    SetRegistryBool(DisableSounds, n & 1);
    SetRegistryBool(DisableStreamingAudio, n & 1);
    SetRegistryBool(Client64bit, n & 1);
    SetRegistryBool(AutoSendCrashes, n & 1);
    SetRegistryDword(Language, 1 + (n & 3));
  }
}
BENCHMARK(BM_RegistryApplyOptionsPage)->Unit(benchmark::kMillisecond);

}  // namespace
