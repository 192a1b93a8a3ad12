// ScenariosDownload.cpp: a download job in a process of its own, so a test can
// limit what the process may write without touching the test binary.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/TextUtils.h"
#include "net/KelDownloadJob.h"
#include "tools/testhelper/Scenario.h"

namespace {

// Prints each failure question and the end report, one line each; gives up
// at the first question.
class PrintingCallback : public Kel::KelDownloadJob::ICallback {
 public:
  void OnJobDone(const Kel::KelDownloadJob::Target&, bool failed) override {
    std::printf("done:%s\n", failed ? "failed" : "ok");
  }
  bool OnFailed(const Kel::KelDownloadJob::Target&, const std::string& message) override {
    std::printf("question:%s\n", message.c_str());
    return false;
  }
  void SetStatusText(const std::string&) override {}
  void AddProgress(uint64_t) override {}
  void NotifyState(int) override {}
  bool IsAborted() override { return false; }
};

}  // namespace

// download_with_file_limit <mirror url> <path> <size> <sha1 hex> <destination>
// <largest file in bytes>: the job's file writes fail beyond the limit (EFBIG,
// as a full disk would fail them).
KEL_SCENARIO(download_with_file_limit) {
  if (args.size() < 6) return 64;
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{std::strtoull(args[5].c_str(), nullptr, 10), RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 65;
  Kel::KelDownloadJob::SetRetryPauseForTesting(1);
  Kel::KelDownloadJob::Target target;
  target.path = args[1];
  target.expectedSize = std::strtoull(args[2].c_str(), nullptr, 10);
  if (!HexDecode(args[3], target.expectedSha1.data(), 20)) return 64;
  target.displayName = target.path;
  PrintingCallback callback;
  Kel::KelDownloadJob job({{args[0], "", ""}}, target, args[4], &callback, true);
  job.Run();
  return 0;
}
