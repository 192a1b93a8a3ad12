#include "net/DownloadManager.h"

#include <algorithm>
#include <map>
#include <utility>

#include "config/OptionKeys.h"
#include "config/ServerEnvironment.h"
#include "config/XMLParser.h"
#include "core/ActionList.h"
#include "core/Crc32.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "core/KelURI.h"
#include "core/NamedLock.h"
#include "core/TextUtils.h"
#include "net/HttpRequest.h"
#include "platform/HttpConnection.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"

namespace Kel::DownloadManager {
namespace {

constexpr uint32_t kStreamCapacity = 128;
// A list of mirrors is a few hundred bytes; far beyond that it is not one.
constexpr size_t kMaxServerListSize = 1u << 20;

struct ManagerState {
  NamedLock lock{"DownloadManager", false, false};
  // Everything below is guarded by lock.
  bool loaded = false;
  std::vector<DownloadServer> servers;
  uint32_t index = 0;
  std::map<uint32_t, std::shared_ptr<HttpConnection>> pool;
};

ManagerState& State() {
  static ManagerState state;
  return state;
}

void ClearConnectionsLocked(ManagerState& state) {
  // Connections still held by their threads stay open until those let go.
  state.pool.clear();
}

}  // namespace

HttpConnection::HttpConnection(const DownloadServer& server) : url_(server.url) {
  KelURI uri;
  try {
    uri = KelURI(server.url, true);
  } catch (const Kel::Exception&) {
    throw NetworkException(server.url, "");
  }
  session_.SetSecure(uri.GetProtocol() == KelURI::Protocol::Https);
  if (!session_.Open() || !session_.Connect(uri.GetHost(), uri.GetPort(), server.userName, server.password)) {
    throw NetworkException(server.url, "");
  }
}

std::shared_ptr<KelMemoryStream> HttpConnection::Get(const std::string& path, const TransferJob& job,
                                                     uint32_t maxSize) {
  uint64_t counted = 0;
  std::shared_ptr<KelMemoryStream> stream = GetOnce(path, job, maxSize, counted, true);
  if (stream) return stream;
  // A kept connection may hold bytes an earlier answer left behind, or the
  // server may have dropped it: the request goes again at once on a new one.
  session_.UseNewConnection();
  return GetOnce(path, job, maxSize, counted, false);
}

std::shared_ptr<KelMemoryStream> HttpConnection::GetOnce(const std::string& path, const TransferJob& job,
                                                         uint32_t maxSize, uint64_t& counted, bool retryable) {
  const std::string full = url_ + path;
  if (job.IsAborted()) throw NetworkException(full, "");
  auto stream = std::make_shared<KelMemoryStream>(kStreamCapacity);

  if (!session_.OpenRequest("GET", path, "", "")) throw NetworkException(full, "");
  ActionList cleanup(1);
  cleanup.Add([this] { session_.CloseRequest(); });

  // Waits for the connection and the headers end as soon as the job is aborted.
  Kel::Sys::ScopedHttpAbortCheck abortCheck([&job] { return job.IsAborted(); });
  if (!session_.Send("", HttpRequestDesc())) {
    if (retryable && !job.IsAborted() && session_.WentOverKeptConnection()) return nullptr;
    throw NetworkException(full, "");
  }

  // A bounded fetch knows how large a right answer can be: the buffer is
  // reserved once, from the announced length, instead of growing piece by piece.
  const int64_t announced = session_.GetContentLength();
  if (maxSize != std::numeric_limits<uint32_t>::max() && announced > 0 && session_.IsSuccess()) {
    stream->ReserveCapacity(static_cast<uint32_t>(std::min<int64_t>(announced, maxSize)));
  }

  bool overflow = false;
  KelMemoryStream& out = *stream;
  auto writer = [&](const char* data, unsigned int size) {
    if (job.IsAborted()) return false;
    // A request made again reports only the bytes beyond the first one's.
    const uint64_t end = out.GetSize() + static_cast<uint64_t>(size);
    if (end > counted) {
      job.AddProgress(end - std::max<uint64_t>(counted, out.GetSize()));
      counted = end;
    }
    out.Write(data, size);
    if (!out.IsGood()) return false;  // beyond what a stream can hold: a failed read
    if (out.GetSize() > maxSize) {
      overflow = true;
      return false;
    }
    return true;
  };
  const bool read = session_.ReadBody(HttpBodySink(writer));
  if (!read && (!overflow || job.IsAborted())) {
    const bool broken = out.IsGood() && !job.IsAborted() && session_.IsSuccess();
    if (retryable && broken && session_.WentOverKeptConnection()) return nullptr;
    throw NetworkException(full, "");
  }
  if (!session_.IsSuccess()) {
    throw NetworkException(full, "Invalid response code: " + std::to_string(session_.GetStatusCode()));
  }
  return stream;
}

std::vector<DownloadServer> ParseServerList(const std::string& xml) {
  std::vector<DownloadServer> servers;
  Kel::XMLParser parser(xml);
  if (!parser.IsValid()) return servers;
  // An absolute path: the document's first child may be a comment or a
  // processing instruction in front of the root element.
  const Kel::XPathResult nodes = parser.GetRoot().Select("/*/downloadServer");
  const int count = nodes.GetCount();
  for (int i = 0; i < count; ++i) {
    const Kel::XMLNode node = nodes.GetNode(static_cast<uint32_t>(i));
    if (node.IsNull()) continue;
    servers.push_back(DownloadServer{node.GetText(), std::string(), std::string()});
  }
  return servers;
}

DownloadServer MakePasswordServer() {
  const std::string password = GetDownloadPassword();
  if (password.empty()) {
    Kel::Sys::ShowMessageBox("No download password set.\nUse 'download.setPassword' to set one.", "Error",
                             Kel::Sys::kMessageBoxOk);
  }
  return DownloadServer{GetDownloadUrl(), kPasswordServerUser, password};
}

void LoadServers() {
  ManagerState& state = State();
  NamedLockGuard guard(state.lock);
  if (state.loaded) return;
  // Once per process, whatever the outcome: a list that names no server must
  // not send every fetch back to the update server.
  state.loaded = true;

  std::string body;
  bool fetched = false;
  try {
    KelURI url(GetUpdateUrl(), true);
    url.AppendPath("download_servers.xml");
    bool sent = false;
    fetched = HttpGetString(url, body, sent, HttpRequestDesc(), kMaxServerListSize);
  } catch (const Kel::Exception&) {
    fetched = false;  // an update URL that does not parse cannot be fetched
  }
  if (!fetched) {
    state.servers = {MakePasswordServer()};
    return;
  }
  state.servers = ParseServerList(body);
}

std::vector<DownloadServer> GetServers() {
  ManagerState& state = State();
  NamedLockGuard guard(state.lock);
  LoadServers();
  return state.servers;
}

void ClearConnections() {
  ManagerState& state = State();
  NamedLockGuard guard(state.lock);
  ClearConnectionsLocked(state);
}

void ResetServer() {
  ManagerState& state = State();
  NamedLockGuard guard(state.lock);
  ClearConnectionsLocked(state);
  state.index = 0;
}

bool NextServer() {
  ManagerState& state = State();
  NamedLockGuard guard(state.lock);
  ClearConnectionsLocked(state);
  // Saturates: the queue resets long before, and a wrap would restart silently.
  if (state.index < std::numeric_limits<uint32_t>::max()) ++state.index;
  return state.index < state.servers.size();
}

std::shared_ptr<HttpConnection> AcquireConnection() {
  ManagerState& state = State();
  NamedLockGuard guard(state.lock);
  const uint32_t thread = Kel::Sys::GetCurrentThreadId();
  auto found = state.pool.find(thread);
  if (found != state.pool.end()) return found->second;
  if (state.servers.empty()) throw NetworkException(GetDownloadUrl(), "no download server");
  const DownloadServer& server = state.servers[state.index % state.servers.size()];
  auto connection = std::make_shared<HttpConnection>(server);
  state.pool.emplace(thread, connection);
  return connection;
}

std::string MakeContentPath(const std::string& relativePath) {
  std::vector<std::string> parts;
  SplitList(parts, NormalizePath(relativePath), '/', false);
  std::string path = "/dynamic_content";
  for (const std::string& part : parts) path += "/" + UrlEncode(part);
  return path;
}

std::shared_ptr<KelMemoryStream> FetchContentFile(const std::string& relativePath, uint32_t expectedSize,
                                                  uint32_t expectedCrc, const TransferJob& job) {
  LoadServers();
  const std::string path = MakeContentPath(relativePath);
  std::shared_ptr<HttpConnection> connection = AcquireConnection();
  // The expected size bounds the memory a wrong answer can take.
  std::shared_ptr<KelMemoryStream> stream = connection->Get(path, job, expectedSize);
  if (stream->GetSize() != expectedSize) throw NetworkException(path, "size_mismatch");
  if (Crc32(*stream) != expectedCrc) throw NetworkException(path, "CRC_mismatch");
  return stream;
}

void ResetForTesting() {
  ManagerState& state = State();
  NamedLockGuard guard(state.lock);
  ClearConnectionsLocked(state);
  state.servers.clear();
  state.loaded = false;
  state.index = 0;
}

}  // namespace Kel::DownloadManager
