// HttpConnection.cpp: the request cycle on one libcurl easy handle driven by a
// private multi handle, the TLS verification rules, the client-certificate
// store, and the mapping of libcurl's outcomes to WinINet numbers.
#include "platform/HttpConnection.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace Kel::Sys {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kReceiveBufferSize = 64 * 1024;
// Bytes held for the reader before the transfer is paused.
constexpr size_t kHeldBytesLimit = 256 * 1024;
constexpr int kPollMs = 100;
// A certificate with its key is a few kilobytes of PEM text.
constexpr uint64_t kMaxPemFileSize = 1u << 20;

thread_local std::function<bool()> t_abortCheck;
std::atomic<uint32_t> g_maxConnectionsPerServer{0};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool StartsWithNoCase(const char* data, size_t size, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (size < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (LowerAscii(data[i]) != prefix[i]) return false;
  }
  return true;
}

std::string EncodeRequestTarget(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '\\') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// --- TLS verification ---------------------------------------------------

// What the verify callback needs; reached through the SSL_CTX's ex_data.
struct VerifyState {
  uint32_t flags = 0;
  int rejected = X509_V_OK;  // the verification error that ended the handshake
};

int VerifyStateIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool IsChainError(int error) {
  return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

bool IsDateError(int error) {
  return error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID;
}

int VerifyCallback(int preverified, X509_STORE_CTX* store) {
  if (preverified) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* state = ssl ? static_cast<VerifyState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), VerifyStateIndex()))
                    : nullptr;
  const int error = X509_STORE_CTX_get_error(store);
  const uint32_t flags = state ? state->flags : 0;
  const bool ignored = (IsChainError(error) && (flags & kSecurityIgnoreUnknownCa)) ||
                       (IsDateError(error) && (flags & kSecurityIgnoreCertDateInvalid));
  if (ignored) {
    // Cleared so that the verify result checked after the handshake is clean.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  if (state) state->rejected = error;
  return 0;
}

CURLcode SslContextCallback(CURL*, void* sslContext, void* userData) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_ex_data(context, VerifyStateIndex(), userData);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCallback);
  return CURLE_OK;
}

// --- client certificates --------------------------------------------------

std::filesystem::path CertificateStoreFolder() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "tallisk" / "certificates" / "MY";
}

std::string SubjectLine(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return {};
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return {};
  std::string subject;
  if (BIO* out = BIO_new(BIO_s_mem())) {
    X509_NAME_print_ex(out, X509_get_subject_name(cert), 0, XN_FLAG_ONELINE);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    if (size > 0) subject.assign(data, static_cast<size_t>(size));
    BIO_free(out);
  }
  X509_free(cert);
  return subject;
}

bool ContainsNoCase(const std::string& text, const std::string& part) {
  const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
  return it != text.end();
}

// The PEM text (certificate and key) of the first file, in name order, whose
// certificate subject contains `subject`; "" when none.
std::string FindCertificatePem(const std::string& subject) {
  const std::filesystem::path folder = CertificateStoreFolder();
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return {};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".pem") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string pem;
    if (!ReadWholeFile(file.string(), &pem, kMaxPemFileSize)) {
      ReportUnreadableFile(file.string(), GetLastError(), kMaxPemFileSize, "it is skipped");
      continue;
    }
    if (pem.find("PRIVATE KEY-----") == std::string::npos) continue;
    if (ContainsNoCase(SubjectLine(pem), subject)) return pem;
  }
  return {};
}

uint32_t MapCurlResult(CURLcode code, int rejected) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kInternetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kInternetTimeout;
    case CURLE_URL_MALFORMAT: return kInternetInvalidUrl;
    case CURLE_SSL_CERTPROBLEM: return kInternetClientAuthCertNeeded;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // an answer that is not HTTP at all
    case CURLE_TOO_MANY_REDIRECTS: return kHttpInvalidServerResponse;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return kInternetConnectionReset;
    case CURLE_PARTIAL_FILE: return kInternetConnectionAborted;
    case CURLE_OUT_OF_MEMORY: return kErrorNotEnoughMemory;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      if (IsDateError(rejected)) return kInternetSecCertDateInvalid;
      if (IsChainError(rejected)) return kInternetInvalidCa;
      if (rejected != X509_V_OK) return kInternetSecurityChannelError;
      // No chain error: the name check after the handshake refused it.
      return code == CURLE_PEER_FAILED_VERIFICATION ? kInternetSecCertCnInvalid
                                                    : kInternetSecurityChannelError;
    default: return kHttpInvalidServerResponse;
  }
}

// --- the process's handles -------------------------------------------------

// One easy handle with the multi handle that drives it; the multi handle's
// cache holds the handle's connection while no request runs.
struct PooledHandle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::string server;          // scheme, host and port the handle talks to
  const void* owner = nullptr;  // the connection object that used it last
  bool busy = false;            // a request runs on it
  // The connection its last request left open in the cache; bad when none.
  curl_socket_t keptSocket = CURL_SOCKET_BAD;
};

// Anything the server sent on a kept connection after its last answer (bytes,
// the end, an error) puts the connection out of step with the next request.
bool HasWaitingInput(curl_socket_t socket) {
  pollfd entry{socket, POLLIN, 0};
  return poll(&entry, 1, 0) != 0;
}

// Every handle of the process, so that the number of connections to one
// server can be bounded: a request takes a handle for its server and gives it
// back when it ends. A connection object gets its own handle back (and so its
// kept-alive connection) unless another object took it while it was idle,
// which happens only when the limit allows no new handle.
class HandlePool {
 public:
  // A handle for `server`, waiting while the limit is reached. Null with the
  // last error set: kErrorNotEnoughMemory, kInternetTimeout after `waitMs`,
  // or kInternetOperationCancelled by the thread's abort check (which may
  // also throw).
  PooledHandle* Acquire(const std::string& server, const void* owner, uint32_t waitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      PooledHandle* own = nullptr;
      PooledHandle* idle = nullptr;
      uint32_t count = 0;
      for (auto it = handles_.begin(); it != handles_.end();) {
        PooledHandle* h = it->get();
        if (!h->busy && h->owner == owner && h->server != server) {
          Destroy(*h);  // this object has moved on to another server
          it = handles_.erase(it);
          continue;
        }
        if (h->server == server) {
          ++count;
          if (!h->busy && h->owner == owner) own = h;
          if (!h->busy && h->owner != owner && idle == nullptr) idle = h;
        }
        ++it;
      }
      PooledHandle* chosen = own;
      const uint32_t limit = g_maxConnectionsPerServer.load();
      if (chosen == nullptr && (limit == 0 || count < limit)) {
        auto created = std::make_unique<PooledHandle>();
        created->easy = curl_easy_init();
        created->multi = curl_multi_init();
        if (created->easy == nullptr || created->multi == nullptr) {
          Destroy(*created);
          SetLastError(kErrorNotEnoughMemory);
          return nullptr;
        }
        created->server = server;
        chosen = created.get();
        handles_.push_back(std::move(created));
      }
      if (chosen == nullptr) chosen = idle;
      if (chosen != nullptr) {
        chosen->owner = owner;
        chosen->busy = true;
        return chosen;
      }
      if (Clock::now() >= deadline) {
        SetLastError(kInternetTimeout);
        return nullptr;
      }
      freed_.wait_for(lock, std::chrono::milliseconds(kPollMs));
      lock.unlock();
      if (t_abortCheck && t_abortCheck()) {
        SetLastError(kInternetOperationCancelled);
        return nullptr;
      }
      lock.lock();
    }
  }

  // The request on `handle` has ended (the easy handle is out of its multi).
  void Release(PooledHandle* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle->busy = false;
    const uint32_t limit = g_maxConnectionsPerServer.load();
    const auto count = std::count_if(handles_.begin(), handles_.end(),
                                     [&](const auto& h) { return h->server == handle->server; });
    if (limit != 0 && static_cast<uint64_t>(count) > limit) Remove(handle);  // the limit was lowered
    freed_.notify_all();
  }

  // Closes the connections of `handle`, a busy one, so that its next request
  // opens its own. False, with the handle gone and the last error set, when a
  // new handle cannot be made.
  bool Renew(PooledHandle* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Destroy(*handle);
    handle->easy = curl_easy_init();
    handle->multi = curl_multi_init();
    if (handle->easy != nullptr && handle->multi != nullptr) return true;
    Remove(handle);
    freed_.notify_all();
    return Fail(kErrorNotEnoughMemory);
  }

  // Closes the idle handles that `owner` used last, and their connections.
  void Drop(const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = handles_.begin(); it != handles_.end();) {
      if (!(*it)->busy && (*it)->owner == owner) {
        Destroy(**it);
        it = handles_.erase(it);
      } else {
        ++it;
      }
    }
    freed_.notify_all();
  }

 private:
  static void Destroy(PooledHandle& h) {
    if (h.easy) curl_easy_cleanup(h.easy);
    if (h.multi) curl_multi_cleanup(h.multi);
    h.easy = nullptr;
    h.multi = nullptr;
    h.keptSocket = CURL_SOCKET_BAD;
  }
  void Remove(PooledHandle* handle) {
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
      if (it->get() == handle) {
        Destroy(*handle);
        handles_.erase(it);
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<PooledHandle>> handles_;
};

HandlePool& Handles() {
  static HandlePool* pool = new HandlePool;  // never destroyed: connections may be closed at exit
  return *pool;
}

}  // namespace

ScopedHttpAbortCheck::ScopedHttpAbortCheck(std::function<bool()> check)
    : previous_(std::exchange(t_abortCheck, std::move(check))) {}

ScopedHttpAbortCheck::~ScopedHttpAbortCheck() { t_abortCheck = std::move(previous_); }

struct HttpConnection::State {
  // The pooled handle of the running request; null between requests.
  PooledHandle* handle = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool opened = false;
  uint32_t lastStatus = 0;  // of the last request, once its handle went back
  bool overKept = false;    // the last request went out on a kept connection
  std::string userAgent;

  bool secure = false;
  std::string host;
  uint16_t port = 0;
  std::string userName;
  std::string password;

  std::string verb;
  std::string target;
  std::string referrer;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string certificatePem;

  // The running request.
  curl_slist* headerList = nullptr;
  bool running = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool headersDone = false;
  long blockStatus = 0;
  bool blockHasLocation = false;
  bool paused = false;
  bool connected = false;
  curl_off_t uploaded = 0;
  Clock::time_point lastActivity;
  std::string held;  // body bytes not yet read, from `heldOffset`
  size_t heldOffset = 0;
  VerifyState verify;

  size_t Held() const { return held.size() - heldOffset; }

  void EndRequest() {
    if (running) curl_multi_remove_handle(multi, easy);
    if (handle != nullptr) {
      long code = 0;
      if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0) {
        lastStatus = static_cast<uint32_t>(code);
      }
      Handles().Release(handle);
      handle = nullptr;
      easy = nullptr;
      multi = nullptr;
    }
    running = false;
    curl_slist_free_all(headerList);
    headerList = nullptr;
    done = false;
    result = CURLE_OK;
    headersDone = false;
    blockStatus = 0;
    blockHasLocation = false;
    paused = false;
    connected = false;
    uploaded = 0;
    held.clear();
    heldOffset = 0;
    verify.rejected = X509_V_OK;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    const size_t n = size * count;
    self->lastActivity = Clock::now();
    if (StartsWithNoCase(data, n, "http/")) {
      const char* space = static_cast<const char*>(std::memchr(data, ' ', n));
      self->blockStatus = space ? std::strtol(space + 1, nullptr, 10) : 0;
      self->blockHasLocation = false;
    } else if (StartsWithNoCase(data, n, "location:")) {
      self->blockHasLocation = true;
    } else if ((n == 2 && data[0] == '\r') || (n == 1 && data[0] == '\n')) {
      const bool followed = self->blockStatus >= 300 && self->blockStatus < 400 && self->blockHasLocation;
      if (self->blockStatus >= 200 && !followed) self->headersDone = true;
    }
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    const size_t n = size * count;
    if (self->Held() > 0 && self->Held() + n > kHeldBytesLimit) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this piece and offers it again
    }
    if (self->heldOffset > 0 && self->heldOffset >= self->held.size() / 2) {
      self->held.erase(0, self->heldOffset);
      self->heldOffset = 0;
    }
    self->held.append(data, n);
    self->headersDone = true;
    self->lastActivity = Clock::now();
    return n;
  }

  static int OnConnected(void* user, char*, char*, int, int) {
    auto* self = static_cast<State*>(user);
    self->connected = true;
    self->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // Drives the transfer until `satisfied` holds or the transfer ends. False
  // (with the last error set) on failure, abort or idle time-out.
  template <typename Predicate>
  bool Drive(Predicate satisfied, uint32_t idleMs) {
    while (!satisfied()) {
      if (done) return result == CURLE_OK ? true : Fail(MapCurlResult(result, verify.rejected));
      int stillRunning = 0;
      if (curl_multi_perform(multi, &stillRunning) != CURLM_OK) return Fail(kHttpInvalidServerResponse);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          done = true;
          result = message->data.result;
          curl_socket_t socket = CURL_SOCKET_BAD;
          if (result == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK) {
            handle->keptSocket = socket;
          }
        }
      }
      if (done || satisfied()) continue;

      curl_off_t sentNow = 0;
      if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sentNow) == CURLE_OK && sentNow != uploaded) {
        uploaded = sentNow;
        lastActivity = Clock::now();
      }
      if (t_abortCheck && t_abortCheck()) {
        EndRequest();
        return Fail(kInternetOperationCancelled);
      }
      if (connected && Clock::now() - lastActivity >= std::chrono::milliseconds(idleMs)) {
        EndRequest();
        return Fail(kInternetTimeout);
      }
      curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    return true;
  }
};

HttpConnection::HttpConnection() : state_(std::make_unique<State>()) {}

HttpConnection::~HttpConnection() { Close(); }

bool HttpConnection::Open(const std::string& userAgent) {
  if (state_->opened) return true;
  GlobalInit();
  state_->opened = true;
  state_->userAgent = userAgent;
  return true;
}

bool HttpConnection::IsOpen() const { return state_->opened; }

void HttpConnection::Close() {
  state_->EndRequest();
  Handles().Drop(state_.get());
  state_->opened = false;
  state_->lastStatus = 0;
}

void HttpConnection::SetTarget(bool secure, const std::string& host, uint16_t port, const std::string& userName,
                               const std::string& password) {
  state_->secure = secure;
  state_->host = host;
  state_->port = port;
  state_->userName = userName;
  state_->password = password;
}

void HttpConnection::SetRequest(const std::string& verb, const std::string& path, const std::string& referrer) {
  state_->EndRequest();
  state_->verb = verb.empty() ? "GET" : verb;
  state_->target = EncodeRequestTarget(path.empty() || path[0] != '/' ? "/" + path : path);
  state_->referrer = referrer;
  state_->headers.clear();
  state_->certificatePem.clear();
  // Like the options of a new request handle, these start afresh.
  securityFlags_ = 0;
  receiveTimeoutMs_ = 0;
}

bool HttpConnection::SetClientCertificate(const std::string& subject) {
  std::string pem = FindCertificatePem(subject);
  if (pem.empty()) return Fail(kInternetClientAuthCertNeeded);
  state_->certificatePem = std::move(pem);
  return true;
}

bool HttpConnection::AddRequestHeader(const std::string& name, const std::string& value) {
  const bool badName = name.empty() || name.find_first_of("\r\n:") != std::string::npos;
  if (badName || value.find_first_of("\r\n") != std::string::npos) return Fail(kErrorInvalidParameter);
  auto& headers = state_->headers;
  auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return EqualsNoCase(h.first, name); });
  if (it != headers.end()) {
    it->second = value;
  } else {
    headers.emplace_back(name, value);
  }
  return true;
}

bool HttpConnection::Send(const std::string& body) {
  State& s = *state_;
  if (!s.opened || s.host.empty()) return Fail(kInternetIncorrectHandleState);
  s.EndRequest();
  s.lastStatus = 0;
  s.overKept = false;
  SetLastError(kErrorSuccess);

  const uint16_t port = s.port ? s.port : (s.secure ? 443 : 80);
  std::string server = std::string(s.secure ? "https://" : "http://") + s.host + ":" + std::to_string(port);
  std::transform(server.begin(), server.end(), server.begin(), LowerAscii);
  // Waits while the server has as many connections as the process allows.
  PooledHandle* handle =
      Handles().Acquire(server, &s, connectTimeoutMs_ ? connectTimeoutMs_ : kHttpDefaultTimeoutMs);
  if (handle == nullptr) return false;
  const bool kept = handle->keptSocket != CURL_SOCKET_BAD;
  const bool spoilt = kept && HasWaitingInput(handle->keptSocket);
  if ((newConnection_ || spoilt) && !Handles().Renew(handle)) return false;
  newConnection_ = false;
  s.overKept = handle->keptSocket != CURL_SOCKET_BAD;
  handle->keptSocket = CURL_SOCKET_BAD;  // until this request ends with its connection kept
  s.handle = handle;
  s.easy = handle->easy;
  s.multi = handle->multi;
  CURL* easy = s.easy;
  curl_easy_reset(easy);

  const std::string url = std::string(s.secure ? "https://" : "http://") + s.host + ":" + std::to_string(port) + s.target;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, s.userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(connectTimeoutMs_ ? connectTimeoutMs_ : kHttpDefaultTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &State::OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &s);
  if (!s.referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, s.referrer.c_str());

  if (s.verb == "GET" && body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    if (s.verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, s.verb.c_str());
  }

  if (!s.userName.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, s.userName.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, s.password.c_str());
  }

  // The caller's headers, then what the Windows service would send or leave
  // out: no caching proxies, no 100-continue wait, no automatic form type.
  auto has = [&](const char* name) {
    return std::any_of(s.headers.begin(), s.headers.end(), [&](const auto& h) { return EqualsNoCase(h.first, name); });
  };
  std::vector<std::string> lines;
  for (const auto& [name, value] : s.headers) lines.push_back(name + ":" + (value.empty() ? "" : " " + value));
  if (!has("Pragma")) lines.emplace_back("Pragma: no-cache");
  if (!has("Expect")) lines.emplace_back("Expect:");
  if (!has("Content-Type")) lines.emplace_back("Content-Type:");
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(s.headerList, line.c_str());
    if (!grown) return Fail(kErrorNotEnoughMemory);
    s.headerList = grown;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.headerList);

  if (s.secure) {
    s.verify.flags = securityFlags_;
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, (securityFlags_ & kSecurityIgnoreCertCnInvalid) ? 0L : 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &SslContextCallback);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &s.verify);
    if (!s.certificatePem.empty()) {
      curl_blob blob{s.certificatePem.data(), s.certificatePem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &blob);
      curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &blob);
      curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
    }
  }

  if (curl_multi_add_handle(s.multi, easy) != CURLM_OK) return Fail(kInternetIncorrectHandleState);
  s.running = true;
  s.lastActivity = Clock::now();
  const uint32_t idleMs = receiveTimeoutMs_ ? receiveTimeoutMs_ : kHttpDefaultTimeoutMs;
  return s.Drive([&s] { return s.headersDone; }, idleMs);
}

bool HttpConnection::Read(char* buffer, uint32_t size, uint32_t& read) {
  State& s = *state_;
  read = 0;
  if (!s.running) return Fail(kInternetIncorrectHandleState);
  const uint32_t idleMs = receiveTimeoutMs_ ? receiveTimeoutMs_ : kHttpDefaultTimeoutMs;
  // The time-out counts per read, as a receive time-out does: time the caller
  // spent between reads (in a slow sink) is never the server's silence.
  s.lastActivity = Clock::now();
  while (true) {
    if (s.paused && s.Held() < kHeldBytesLimit / 2) {
      s.paused = false;
      curl_easy_pause(s.easy, CURLPAUSE_CONT);
    }
    if (!s.Drive([&s, size] { return s.Held() >= size || s.paused; }, idleMs)) return false;
    if (s.Held() >= size || s.done || s.paused) break;
  }
  const size_t n = std::min<size_t>(size, s.Held());
  std::memcpy(buffer, s.held.data() + s.heldOffset, n);
  s.heldOffset += n;
  read = static_cast<uint32_t>(n);
  if (n == 0 && s.result != CURLE_OK) return Fail(MapCurlResult(s.result, s.verify.rejected));
  return true;
}

uint32_t HttpConnection::GetStatusCode() const {
  long code = 0;
  if (!state_->easy) return state_->lastStatus;
  if (curl_easy_getinfo(state_->easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
  return code > 0 ? static_cast<uint32_t>(code) : 0;
}

int64_t HttpConnection::GetContentLength() const {
  curl_off_t length = -1;
  if (!state_->easy || curl_easy_getinfo(state_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
    return -1;
  }
  return length;
}

void HttpConnection::EndRequest() { state_->EndRequest(); }

bool HttpConnection::WentOverKeptConnection() const { return state_->overKept; }

bool HttpConnection::SetMaxConnectionsPerServer(uint32_t count) {
  g_maxConnectionsPerServer = count;
  return true;
}

uint32_t HttpConnection::GetMaxConnectionsPerServer() { return g_maxConnectionsPerServer.load(); }

void HttpConnection::GetLibraryVersion(uint32_t parts[4]) {
  GlobalInit();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const unsigned int v = info ? info->version_num : 0;
  parts[0] = (v >> 16) & 0xFF;
  parts[1] = (v >> 8) & 0xFF;
  parts[2] = v & 0xFF;
  parts[3] = 0;
}

}  // namespace Kel::Sys
