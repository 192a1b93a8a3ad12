// KelDownloadJob.cpp: tries, pauses and checks of one file download.
#include "net/KelDownloadJob.h"

#include <algorithm>

#include "config/LangString.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "core/KelCryptSHA1.h"
#include "core/KelThread.h"
#include "core/KelURI.h"
#include "core/TextUtils.h"
#include "core/Win32File.h"
#include "net/AbortException.h"
#include "net/DownloadException.h"
#include "net/HttpRequest.h"
#include "net/HttpSessionPool.h"
#include "platform/FileSystem.h"
#include "platform/HttpConnection.h"
#include "platform/LastError.h"

namespace Kel {

namespace {

constexpr uint32_t kStringDownloading = 1166;
constexpr uint32_t kStringNetworkProblem = 1122;
constexpr uint32_t kPauseSliceMs = 100;
// Pieces arrive in at most 4096 bytes; the disk sees them gathered.
constexpr size_t kWriteBufferSize = 64 * 1024;

std::string SizeMismatchText(uint64_t expected, uint64_t downloaded) {
  return "Invalid file size. Expected=" + ToString(expected) + " Downloaded= " + ToString(downloaded);
}

// The file of one try, written under a temporary name beside the final one.
// Unless Commit succeeds, the temporary file is removed on the way out.
class PartialFile {
 public:
  PartialFile(const std::string& finalPath, uint64_t expectedSize)
      : finalPath_(finalPath),
        file_(finalPath + ".part", Sys::kAccessWrite, Sys::kShareRead | Sys::kShareWrite | Sys::kShareDelete,
              Sys::kCreateAlways, 0),
        expectedSize_(expectedSize) {
    good_ = file_.IsOpen();
    buffer_.reserve(kWriteBufferSize);
  }
  ~PartialFile() {
    if (committed_) return;
    file_.Close();
    file_.Delete();
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  bool IsGood() const { return good_; }
  uint64_t GetWritten() const { return written_; }

  // False, with nothing written, when the piece would take the file past its
  // expected size: a server that sends more than the file holds must not fill
  // the disk before the size check would refuse it.
  bool Append(const char* data, unsigned int size) {
    if (size > expectedSize_ - written_) return false;
    sha_.Update(reinterpret_cast<const uint8_t*>(data), size);
    buffer_.append(data, size);
    written_ += size;
    if (buffer_.size() >= kWriteBufferSize) Flush();
    return true;
  }

  // Writes what is buffered and closes the file; false when the file failed.
  bool Finish() {
    Flush();
    if (!file_.Close()) good_ = false;
    return good_;
  }

  std::array<uint8_t, 20> Digest() {
    std::array<uint8_t, 20> digest{};
    sha_.Final(digest.data());
    return digest;
  }

  // Moves the checked file to its final name.
  bool Commit() {
    committed_ = Sys::MoveFile(file_.GetPath(), finalPath_, true);
    return committed_;
  }

 private:
  void Flush() {
    if (good_ && !buffer_.empty() && !file_.Write(buffer_.data(), static_cast<uint32_t>(buffer_.size()))) {
      good_ = false;
    }
    buffer_.clear();
  }

  std::string finalPath_;
  Win32File file_;
  uint64_t expectedSize_;
  uint64_t written_ = 0;
  bool good_ = false;
  bool committed_ = false;
  std::string buffer_;
  KelCryptSHA1 sha_;
};

}  // namespace

std::atomic<uint32_t> KelDownloadJob::retryPauseForTesting_{0};

KelDownloadJob::KelDownloadJob(const std::vector<DownloadManager::DownloadServer>& mirrors, const Target& target,
                               const std::string& destination, ICallback* callback, bool keepRelativePath)
    : target_(target),
      displayName_(target.displayName),
      destination_(destination),
      keepRelativePath_(keepRelativePath),
      mirrors_(mirrors),
      callback_(callback) {}

KelDownloadJob::~KelDownloadJob() = default;

void KelDownloadJob::SetRetryPauseForTesting(uint32_t ms) { retryPauseForTesting_.store(ms); }

std::string KelDownloadJob::GetLocalPath() const {
  const std::string name = keepRelativePath_ ? target_.path : GetFileName(target_.path);
  return ToNativePath(JoinPath(destination_, name));
}

void KelDownloadJob::Run() {
  if (callback_->IsAborted()) {
    callback_->OnJobDone(target_, true);
    return;
  }
  bool failed = true;
  try {
    RunAttempts();
    failed = false;
  } catch (const AbortException&) {
  } catch (const DownloadException&) {
  } catch (...) {
    // The caller waits for the end of every job it started.
    callback_->OnJobDone(target_, true);
    throw;
  }
  callback_->OnJobDone(target_, failed);
}

void KelDownloadJob::RunAttempts() {
  callback_->SetStatusText(displayName_);
  callback_->NotifyState(0);
  callback_->AddProgress(0);
  startTime_.SetToNow();

  // A transfer waiting on a silent server still sees the abort flag.
  Sys::ScopedHttpAbortCheck abortCheck([this] {
    if (callback_->IsAborted()) throw AbortException();
    return false;
  });

  const uint32_t triesBeforeQuestion = std::max<uint32_t>(static_cast<uint32_t>(mirrors_.size()), 3);
  uint32_t k = 0;
  for (;;) {
    std::string failure;
    try {
      if (!mirrors_.empty()) currentMirror_ = mirrors_[k % mirrors_.size()];
      TryOnce();
      return;
    } catch (const AbortException&) {
      throw;
    } catch (const DownloadException& e) {
      failure = e.GetText();
    } catch (const Exception& e) {
      // Any other failure of a try (a file that cannot be replaced, ...) is
      // a failed try too, so the series and the question still follow.
      failure = e.GetMessage().empty() ? "Download failed" : "Download failed: " + e.GetMessage();
    }
    if (k < triesBeforeQuestion) {
      ++k;
    } else {
      if (!callback_->OnFailed(target_, failure)) throw AbortException();
      k = 0;
    }
    PauseBeforeRetry();
  }
}

void KelDownloadJob::PauseBeforeRetry() {
  const uint32_t pause = retryPauseForTesting_.load() != 0 ? retryPauseForTesting_.load() : kRetryPauseMs;
  for (uint32_t slept = 0; slept < pause; slept += kPauseSliceMs) {
    if (callback_->IsAborted()) throw AbortException();
    KelThread::Sleep(std::min(kPauseSliceMs, pause - slept));
  }
  if (callback_->IsAborted()) throw AbortException();
}

void KelDownloadJob::TryOnce() {
  if (mirrors_.empty()) throw DownloadException("No download server");

  const std::string localPath = GetLocalPath();
  // The folder is named with its trailing "/": a file name without a dot
  // would otherwise be taken for a folder to make.
  const std::string folder = localPath.substr(0, localPath.rfind('/') + 1);
  if (!folder.empty() && !CreateDirectoryForPath(folder)) {
    throw DownloadException("Cannot create the folder of " + localPath + " (error code " +
                            ToString(Sys::GetLastError()) + ")");
  }
  // Whatever stood under the final name is out of date now.
  RemoveFile(localPath);

  callback_->SetStatusText(ReplaceAll(LoadLangString(kStringDownloading), "%s", displayName_));
  callback_->NotifyState(1);

  KelURI url;
  try {
    url = KelURI(currentMirror_.url, true);
  } catch (const Exception&) {
    throw DownloadException("Invalid download server address: " + currentMirror_.url);
  }
  url.AppendPath(ToNativePath(target_.path));

  HttpRequestDesc desc;
  desc.userName = currentMirror_.userName;
  desc.password = currentMirror_.password;

  // Without a shared pool the try's own session closes with it.
  HttpSessionPool ownSessions;
  HttpSessionPool::Lease lease = (sessions_ ? *sessions_ : ownSessions).Take();
  // A kept connection may hold bytes an earlier answer left behind, or the
  // server may have dropped it: the request goes again at once on a new one,
  // within this try.
  if (FetchFile(lease, url, desc, localPath, true)) return;
  lease.Session().UseNewConnection();
  FetchFile(lease, url, desc, localPath, false);
}

bool KelDownloadJob::FetchFile(HttpSessionPool::Lease& lease, const KelURI& url, const HttpRequestDesc& desc,
                               const std::string& localPath, bool retryable) {
  PartialFile file(localPath, target_.expectedSize);
  if (!file.IsGood()) throw DownloadException("Invalid file stream");

  bool sent = false;
  uint32_t status = 0;
  uint64_t overflowSize = 0;
  const bool ok = HttpRequest(
      lease.Session(), url, std::string(),
      [this, &file, &overflowSize](const char* data, unsigned int size) {
        if (callback_->IsAborted()) throw AbortException();
        if (!file.IsGood()) throw DownloadException("Invalid file stream");
        if (!file.Append(data, size)) {
          // Stops the transfer; whether that is a size error or the server's
          // error page is known only from the status, after the request.
          overflowSize = file.GetWritten() + size;
          return false;
        }
        callback_->AddProgress(size);
        return true;
      },
      desc, sent, HttpVerb::Get, status);
  if (ok) lease.KeepForReuse();
  const bool success = status >= 200 && status <= 299;
  if (overflowSize != 0 && success) throw DownloadException(SizeMismatchText(target_.expectedSize, overflowSize));
  if (!ok) {
    const uint32_t error = Sys::GetLastError();
    // No answer, or a body cut off: the connection failed, not the file.
    if (retryable && (status == 0 || success) && lease.Session().WentOverKeptConnection()) return false;
    throw DownloadException(LoadLangString(kStringNetworkProblem) + " (error code " + ToString(error) + ")");
  }
  if (!file.Finish()) throw DownloadException("Invalid file stream");
  if (file.GetWritten() != target_.expectedSize) {
    throw DownloadException(SizeMismatchText(target_.expectedSize, file.GetWritten()));
  }
  const std::array<uint8_t, 20> digest = file.Digest();
  if (digest != target_.expectedSha1) {
    throw DownloadException("Invalid file hash. Expected=" + HexEncodeLower(target_.expectedSha1.data(), 20) +
                            " Downloaded=" + HexEncodeLower(digest.data(), 20));
  }
  if (!file.Commit()) {
    throw DownloadException("Cannot move the download to " + localPath + " (error code " +
                            ToString(Sys::GetLastError()) + ")");
  }
  return true;
}

}  // namespace Kel
