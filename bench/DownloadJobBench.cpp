// Download job over loopback: a whole job (request, SHA-1, file write and
// rename) on one local file, into the temporary folder. The server and the
// comparison with `curl | tee | sha1sum` come from bench/http_compare.sh;
// run alone, the benchmark reports that it has no server.
//
//   bench/http_compare.sh build/rel/bench/kel_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/KelCryptSHA1.h"
#include "core/KelURI.h"
#include "net/HttpRequest.h"
#include "net/KelDownloadJob.h"

namespace {

class QuietCallback : public Kel::KelDownloadJob::ICallback {
 public:
  void OnJobDone(const Kel::KelDownloadJob::Target&, bool failed) override { this->failed = failed; }
  bool OnFailed(const Kel::KelDownloadJob::Target&, const std::string&) override { return false; }
  void SetStatusText(const std::string&) override {}
  void AddProgress(uint64_t bytes) override { this->bytes += bytes; }
  void NotifyState(int) override {}
  bool IsAborted() override { return false; }

  bool failed = false;
  uint64_t bytes = 0;
};

void BM_DownloadJobLocalFile(benchmark::State& state) {
  const char* url = std::getenv("KEL_BENCH_HTTP_URL");
  if (!url) {
    state.SkipWithError("KEL_BENCH_HTTP_URL is not set (run bench/http_compare.sh)");
    return;
  }
  // The expected size and digest, from one plain fetch first.
  std::string address(url);
  const size_t slash = address.rfind('/');
  Kel::KelDownloadJob::Target target;
  target.path = address.substr(slash + 1);
  target.displayName = target.path;
  {
    KelCryptSHA1 sha;
    bool sent = false;
    const bool ok = HttpGet(
        KelURI(address, true),
        [&](const char* data, unsigned int size) {
          sha.Update(reinterpret_cast<const uint8_t*>(data), size);
          target.expectedSize += size;
          return true;
        },
        sent, HttpRequestDesc());
    if (!ok) {
      state.SkipWithError("request failed");
      return;
    }
    sha.Final(target.expectedSha1.data());
  }
  const std::string folder = (std::filesystem::temp_directory_path() / "kel-download-bench").string();
  const std::vector<Kel::DownloadManager::DownloadServer> mirrors = {{address.substr(0, slash + 1), "", ""}};
  QuietCallback callback;
  for (auto _ : state) {
    Kel::KelDownloadJob job(mirrors, target, folder, &callback, true);
    job.Run();
    if (callback.failed) {
      state.SkipWithError("download failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(callback.bytes));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DownloadJobLocalFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
