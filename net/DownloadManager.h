// DownloadManager.h: the process-wide list of download servers, the current
// server, and one kept-open HTTP connection per download thread, through which
// planet-data files are fetched below "/dynamic_content" and checked against
// their size and CRC-32.
//
// The list comes from "download_servers.xml" on the update server, once per
// process: a list that cannot be fetched becomes the one password server (the
// download URL, user "client"); a fetched list that does not parse or names no
// server stays empty, and connecting then fails with a NetworkException
// instead of picking a server out of nothing.
//
// One recursive lock guards the list, the current index and the pool. A
// connection belongs to the thread that acquired it and is used without the
// lock; dropping it from the pool (a server switch, the exit) never closes it
// under a thread still using it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/KelMemoryStream.h"
#include "net/DownloadProgress.h"
#include "net/DownloadServer.h"
#include "net/HttpSession.h"

namespace Kel::DownloadManager {

// The user name of the password server.
inline constexpr const char* kPasswordServerUser = "client";

// What a transfer asks of the background job it runs for: whether the job was
// aborted, and the progress record that its bytes go to. Built implicitly from
// a shared job handle with IsAborted() and GetProgress(); empty means no job.
class TransferJob {
 public:
  TransferJob() = default;
  template <class Job>
  TransferJob(const std::shared_ptr<Job>& job) {  // implicit: callers pass their job as it is
    if (job) {
      isAborted_ = [job] { return job->IsAborted(); };
      progress_ = job->GetProgress();
    }
  }
  TransferJob(std::function<bool()> isAborted, std::shared_ptr<DownloadProgress> progress)
      : isAborted_(std::move(isAborted)), progress_(std::move(progress)) {}

  bool HasJob() const { return static_cast<bool>(isAborted_); }
  bool IsAborted() const { return isAborted_ && isAborted_(); }
  void AddProgress(uint64_t bytes) const {
    if (progress_) progress_->Add(bytes);
  }

 private:
  std::function<bool()> isAborted_;
  std::shared_ptr<DownloadProgress> progress_;
};

// An HTTP session kept open to one server. Requests go to the server's host
// and port; the path of its URL is not used.
class HttpConnection {
 public:
  // Opens the session. A URL that does not parse, or a session that cannot be
  // opened or connected, throws NetworkException(server URL, "").
  explicit HttpConnection(const DownloadServer& server);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // One GET of `path` on this connection. Throws NetworkException(URL + path,
  // "") when the job is aborted or the request fails, and with "Invalid
  // response code: <status>" for a status other than 2xx. A request that
  // breaks on the kept connection (no answer, or a body cut off) goes again
  // at once on a new one. Reading stops once the body has grown beyond
  // `maxSize`; the stream then holds more than `maxSize` bytes (at most one
  // piece more).
  std::shared_ptr<KelMemoryStream> Get(const std::string& path, const TransferJob& job,
                                       uint32_t maxSize = std::numeric_limits<uint32_t>::max());

  const std::string& GetUrl() const { return url_; }

 private:
  // One try of Get; null when `retryable` and the request broke on a
  // connection kept from an earlier one. `counted`: the bytes of progress
  // reported so far.
  std::shared_ptr<KelMemoryStream> GetOnce(const std::string& path, const TransferJob& job, uint32_t maxSize,
                                           uint64_t& counted, bool retryable);

  HttpSession session_;
  std::string url_;
};

// Loads the server list when it has not been loaded yet.
void LoadServers();
// LoadServers, then a copy of the list.
std::vector<DownloadServer> GetServers();
// The servers a "download_servers.xml" text names, in document order; none
// when it does not parse.
std::vector<DownloadServer> ParseServerList(const std::string& xml);
// The download URL with user "client" and the download password; a message
// box when that password is empty.
DownloadServer MakePasswordServer();

// Drops every pooled connection.
void ClearConnections();
// ClearConnections, then back to the first server.
void ResetServer();
// ClearConnections, then the next server; false once the index has passed the
// last one (the index keeps counting and selects modulo the list size).
bool NextServer();
// The calling thread's connection, made to the current server when it has
// none. An empty list throws NetworkException(download URL, "no download server").
std::shared_ptr<HttpConnection> AcquireConnection();

// The request path of a planet-data file: "/dynamic_content" then each part of
// the normalised relative path, percent-encoded, after a "/".
std::string MakeContentPath(const std::string& relativePath);
// Fetches one planet-data file over the calling thread's connection. A body of
// another size throws NetworkException(request path, "size_mismatch"); another
// CRC-32, "CRC_mismatch"; failures of the transfer as HttpConnection::Get.
std::shared_ptr<KelMemoryStream> FetchContentFile(const std::string& relativePath, uint32_t expectedSize,
                                                  uint32_t expectedCrc, const TransferJob& job);

// Test-only: forgets the list, the index and every connection.
void ResetForTesting();

}  // namespace Kel::DownloadManager
