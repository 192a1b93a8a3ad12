// Analytics: encoding a hit, and how long SendHit holds its caller (the UI
// thread, for most hits) against a collector that answers at once, after 1 s
// and after 6 s (the last gives up at the 5 s time-out). The collector is
// started by bench/analytics_latency.sh; run alone, the sending benchmarks
// report that they have no server.
//
//   bench/analytics_latency.sh build/rel/bench/kel_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "net/Analytics.h"
#include "net/AnalyticsHits.h"
#include "net/HitParameters.h"
#include "platform/RegistryStore.h"

namespace {

namespace An = Kel::Analytics;

void BM_SerializeFunnelHit(benchmark::State& state) {
  An::HitParameters parameters;
  parameters.SetTrackingId("UA-48213579-1");
  parameters.SetClientId("machine-7f3a");
  parameters.SetUserId("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
  parameters.SetUserIp("203.0.113.7");
  parameters.SetUserLanguage("de-AT");
  parameters.SetCustomDimension(1, "Unknown_(NT_0.0.0)");
  parameters.SetCustomDimension(2, "2");
  parameters.SetCustomDimension(3, "17.4.2.170258");
  parameters.SetCustomDimension(6, "pro01");
  An::ExeStartedHit().AddParameters(parameters);
  for (auto _ : state) benchmark::DoNotOptimize(parameters.Serialize());
}
BENCHMARK(BM_SerializeFunnelHit);

// Argument: seconds the collector waits before answering (0, 1 or 6).
void BM_SendHitToCollector(benchmark::State& state) {
  const char* base = std::getenv("KEL_BENCH_ANALYTICS_URL");
  if (!base) {
    state.SkipWithError("KEL_BENCH_ANALYTICS_URL is not set (run bench/analytics_latency.sh)");
    return;
  }
  const std::string registry = (std::filesystem::temp_directory_path() / "kel_bench_analytics").string();
  std::filesystem::create_directories(registry);
  Kel::Sys::RegistryStore::SetFilesForTesting(registry + "/user.ini", registry + "/machine.ini");
  SetSiteNameForTesting("");
  SetRegistryString(Kel::Settings::ClientID, "machine-bench");
  auto store = std::make_unique<OptionStore>();
  const std::string collect = std::string(base) + "/collect" + std::to_string(state.range(0));
  const std::string ip = std::string(base) + "/ip";
  store->Set(An::kOptionCollectUrl, kOptionTypeString, &collect);
  store->Set(An::kOptionIpUrl, kOptionTypeString, &ip);
  ReplaceOptionStore(std::move(store));
  An::Initialize();
  if (!An::IsEnabled()) {
    state.SkipWithError("analytics did not start (no collector?)");
    return;
  }
  // No prerequisites and not stored: every call goes out.
  const An::PageView hit(1, {}, "http://www.quorvane.example/bench");
  for (auto _ : state) An::SendHit(hit, true, An::kKeepAliveLeave);
  An::Shutdown();
  ReplaceOptionStore(std::make_unique<OptionStore>());
  Kel::Sys::RegistryStore::SetFilesForTesting("", "");
  std::filesystem::remove_all(registry);
}
BENCHMARK(BM_SendHitToCollector)->Arg(0)->Arg(1)->Arg(6)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
