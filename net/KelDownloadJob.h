// KelDownloadJob.h: downloads one file into a folder, trying mirror servers in
// turn, and keeps it only when its size and SHA-1 are the expected ones.
//
// A series of tries runs over the mirrors (try k uses mirror k mod count) and
// holds max(mirror count, 3) + 1 tries, 3 s apart; after a failed series the
// callback decides whether a new series starts. The file is written under a
// temporary name beside its final one and renamed only after both checks
// pass, so the final name never holds a partial or wrong file, and a failed
// or aborted try leaves nothing behind.
//
// The abort flag is asked before every piece written, during the pauses and
// while the transfer waits for the server, so an abort takes effect within
// about 100 ms even when the server has gone quiet. Every way out of Run but
// success calls OnJobDone(target, true) exactly once; exceptions other than
// the two of the download pass on to the dispatcher after that.
//
// Jobs given one session pool fetch over its kept-alive connections, one
// connection per server for jobs that run one after another; without a pool
// every try opens and closes its own. A request that breaks on a kept
// connection (no answer, or a body cut off) goes again at once on a new
// connection, within the same try.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FileTimeValue.h"
#include "core/KelRunnable.h"
#include "core/KelURI.h"
#include "net/DownloadServer.h"
#include "net/HttpRequestDesc.h"
#include "net/HttpSessionPool.h"

namespace Kel {

class KelDownloadJob : public KelRunnable {
 public:
  static constexpr uint32_t kRetryPauseMs = 3000;

  struct Target {
    std::string path;  // relative; "\" or "/" separators
    uint64_t expectedSize = 0;
    std::array<uint8_t, 20> expectedSha1{};
    std::string displayName;
  };

  // Implemented by the caller; called on the job's thread.
  class ICallback {
   public:
    // Once at the end: failed false after success, true otherwise.
    virtual void OnJobDone(const Target& target, bool failed) = 0;
    // After the last try of a series failed: true starts a new series.
    virtual bool OnFailed(const Target& target, const std::string& message) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    // 0 at the start; then the size of every piece written.
    virtual void AddProgress(uint64_t bytes) = 0;
    // 0 at the start, 1 when a try opens its file.
    virtual void NotifyState(int state) = 0;
    virtual bool IsAborted() = 0;

   protected:
    ~ICallback() = default;
  };

  // `callback` is not owned and must outlive the job. With `keepRelativePath`
  // the file lands at destination + target path, else at destination + the
  // path's file name.
  KelDownloadJob(const std::vector<DownloadManager::DownloadServer>& mirrors, const Target& target,
                 const std::string& destination, ICallback* callback, bool keepRelativePath);
  ~KelDownloadJob() override;

  void Run() override;

  // Sessions to fetch over, shared with other jobs (null: none).
  void SetSessionPool(std::shared_ptr<HttpSessionPool> sessions) { sessions_ = std::move(sessions); }

  // Where the accepted file is put.
  std::string GetLocalPath() const;
  FileTimeValue GetStartTime() const { return startTime_; }

  // Test-only: the pause between tries (0 restores 3000 ms).
  static void SetRetryPauseForTesting(uint32_t ms);

 private:
  void RunAttempts();
  void TryOnce();
  // One request of the file over `lease`, the file checked and put in place.
  // False when `retryable` and the request broke on a connection kept from an
  // earlier one; throws DownloadException on every other failure.
  bool FetchFile(HttpSessionPool::Lease& lease, const KelURI& url, const HttpRequestDesc& desc,
                 const std::string& localPath, bool retryable);
  // The pause between tries; throws AbortException when the flag rises.
  void PauseBeforeRetry();

  Target target_;
  std::string displayName_;
  std::string destination_;
  bool keepRelativePath_;
  std::vector<DownloadManager::DownloadServer> mirrors_;
  ICallback* callback_;
  DownloadManager::DownloadServer currentMirror_;
  FileTimeValue startTime_;
  std::shared_ptr<HttpSessionPool> sessions_;

  static std::atomic<uint32_t> retryPauseForTesting_;
};

}  // namespace Kel
