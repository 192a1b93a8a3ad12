// RouterConnector.h: asks the login routers, over UDP, for the current client
// version and whether the servers are in maintenance.
//
// A process-wide facility: Init at start-up, Shutdown at exit, RequestVersion
// whenever an answer is wanted. A query sends a 21-byte scrambled request to
// one router endpoint (port 30584 of each address of the login host, shuffled,
// taken round robin); when no valid answer comes within 2 s it goes to the
// next endpoint, up to 5 sends, and then the caller hears that it failed.
//
// Threads:
//   "Net2"            owns the socket: every receive and every send runs there
//   background pool   (one thread, given to Init) sends requests, keeps the
//                     endpoint list and the pending queries, runs time-outs
//                     and callbacks; that state needs no lock for that reason
//   any thread        RequestVersion, which only posts
// The socket pointer is guarded by the lock "RouterConnectorSocket" against
// Shutdown. Time-outs are delayed calls, so they fall due only while
// TimerQueue::Run is pumped.
//
// An answer is accepted only from the address and port the request went to;
// it carries nothing that ties it to one request, so every query pending for
// that router and not answered yet is answered by it. A query is answered at
// most once. A query still in flight at Shutdown ends without a callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/IPv4Endpoint.h"
#include "core/IDispatcher.h"
#include "core/Version.h"

class KelMemoryStream;

namespace Kel {

// XORs bytes 8.. with a running key derived from bytes 0-7, which stay as they
// are; applying it twice gives the original bytes.
void ScrambleDatagram(uint8_t* bytes, size_t length);

namespace RouterConnector {

inline constexpr uint16_t kRouterPort = 30584;
inline constexpr size_t kRequestSize = 21;
// Answers of this length or less carry no payload and are ignored.
inline constexpr size_t kHeaderSize = 17;
inline constexpr size_t kReceiveBufferSize = 1500;
inline constexpr uint32_t kMagic = 0xAF123B72;
inline constexpr uint32_t kMaxSends = 5;

struct VersionInfo {
  Version version;          // 0.0.0.0 when failed
  uint8_t maintenance = 0;  // non-zero: the servers are in maintenance
  uint8_t failed = 0;       // 1: no valid answer
};

using Callback = std::function<void(const VersionInfo&)>;

// One query. Lives as long as the pending map or a queued job holds it.
class RequestVersionContext : public std::enable_shared_from_this<RequestVersionContext> {
 public:
  explicit RequestVersionContext(Callback callback);

  // Background pool: sends to the next endpoint and arms the 2 s time-out.
  void Send();
  void OnAnswer(const VersionInfo& info);
  void OnTimeout(const IPv4Endpoint& endpoint);

  // A fresh request: random bytes 0-11, magic, 1, "QERV", scrambled.
  static std::vector<uint8_t> BuildRequest();

 private:
  Callback callback_;
  uint16_t attempts_ = 0;
  bool answered_ = false;
};

// Opens the socket and starts "Net2". Jobs go to `backgroundPool`, which must
// run one thread and outlive Shutdown. A failing socket option throws
// boost::system::system_error ("set_option"). Does nothing when already done.
void Init(IDispatcher& backgroundPool);
// Stops "Net2", closes the socket (errors ignored) and forgets the pool.
// Never throws; does nothing when not initialised.
void Shutdown();
// Posts a new query; `callback` runs on the background pool. Without Init the
// query is dropped.
void RequestVersion(Callback callback);

// The parts below are used by the connector itself and by its tests.

// Unscrambles a received datagram in place; true when it is long enough and
// carries the magic and the byte 1, so that its payload may be read.
bool UnscrambleAnswer(uint8_t* bytes, size_t length);
// Reads an answer payload (from offset 17): true with `info` filled when it
// starts with "PSRV"; a short version reads as 0.0.0.0 and marks the stream
// failed, a missing maintenance byte reads as 0.
bool ReadAnswerPayload(KelMemoryStream& payload, VersionInfo& info);
// Background pool: the next router endpoint (zero endpoint when none resolve).
IPv4Endpoint NextEndpoint();

// Test-only. The port set on every resolved address; 0 restores 30584.
void SetRouterPortForTesting(uint16_t port);
// Test-only. Replaces name resolution: the function's endpoints are used as
// they are (ports included). An empty function restores the login host.
void SetResolverForTesting(std::function<std::vector<IPv4Endpoint>()> resolver);
// Test-only. Forgets the resolved list, so the next query resolves again.
void ResetEndpointsForTesting();
// Test-only. The local port of the socket (0 when closed).
uint16_t GetLocalPortForTesting();
// Test-only. Datagrams "Net2" has finished with, accepted or not.
uint64_t GetDatagramCountForTesting();
// Test-only. Receives that ended with an error other than the socket closing.
uint64_t GetReceiveErrorCountForTesting();
// Test-only. Makes the socket report ICMP errors (port unreachable) as
// receive errors, as the original platform does for unconnected sockets.
void ReportIcmpErrorsForTesting();

}  // namespace RouterConnector
}  // namespace Kel
