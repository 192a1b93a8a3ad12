// asio's fenced blocks use std::atomic_thread_fence, which ThreadSanitizer
// builds flag; asio hands handlers between threads under its own mutexes.
// The pragma must come before any header reaches <atomic>.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "net/RouterConnector.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "config/ServerEnvironment.h"
#include "core/FileTimeValue.h"
#include "core/KelDuration.h"
#include "core/KelMemoryStream.h"
#include "core/KelThread.h"
#include "core/NamedLock.h"
#include "core/Random48.h"

namespace Kel {

// Ten rounds over bytes 0-7 derive a start key a and a step b: b folds in byte i mod 8, and a
// mixes in the byte that a itself selects. Byte j is then XORed with a, and b is added to a after
// each byte. For a = 5 and b = 3, bytes 8, 9 and 10 are XORed with 5, 8 and 11. Datagrams under 8
// bytes are left unchanged.
void ScrambleDatagram(uint8_t* bytes, size_t length) {
  if (length < 8) return;
  uint8_t a = 0;
  uint8_t b = 0;
  for (uint8_t i = 0; i < 10; ++i) {
    const uint8_t t = static_cast<uint8_t>(bytes[a % 8] + i);
    b ^= bytes[i % 8];
    a ^= t;
  }
  for (size_t j = 8; j < length; ++j) {
    bytes[j] ^= a;
    a = static_cast<uint8_t>(a + b);
  }
}

namespace RouterConnector {
namespace {

namespace asio = boost::asio;
using boost::asio::ip::udp;

// A request carries this tag at offset 17, right after the 17-byte header. An answer payload must
// start with the answer tag, as ReadAnswerPayload checks.
constexpr uint8_t kRequestTag[4] = {'Q', 'E', 'R', 'V'};
constexpr uint8_t kAnswerTag[4] = {'P', 'S', 'R', 'V'};
constexpr uint32_t kNet2Kind = 1;
// kAnswerWindow is how long each send waits before OnTimeout moves to the next endpoint.
// kResolveAge is how long NextEndpoint reuses a resolved endpoint list.
const KelDuration kAnswerWindow(2, KelTimePrecision::Second);
const KelDuration kResolveAge(30, KelTimePrecision::Minute);
// The pause after a failed receive keeps a socket that fails again and again from keeping "Net2"
// busy in a tight loop.
constexpr uint32_t kReceiveErrorPauseMs = 100;

// Orders by address, then by port, so the multimap groups every query waiting on one endpoint; the
// same address with different ports stays separate.
struct EndpointLess {
  bool operator()(const IPv4Endpoint& x, const IPv4Endpoint& y) const {
    return x.GetAddress() != y.GetAddress() ? x.GetAddress() < y.GetAddress() : x.GetPort() < y.GetPort();
  }
};

using PendingMap = std::multimap<IPv4Endpoint, std::shared_ptr<RequestVersionContext>, EndpointLess>;

struct ConnectorState {
  NamedLock socketLock{"RouterConnectorSocket", false, false};
  // Guarded by socketLock; created and destroyed by Init and Shutdown.
  std::unique_ptr<udp::socket> socket;

  // Set by Init and Shutdown; `io` is read under socketLock by the senders.
  std::unique_ptr<asio::io_context> io;
  // Keeps io_context::run from returning while no handler is queued; Shutdown resets it only after
  // stopping the service.
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<KelThread> net2;
  std::atomic<IDispatcher*> pool{nullptr};
  // Rises in Init and falls in Shutdown, or in Init when "Net2" cannot be started.
  uint32_t socketUsers = 0;

  // "Net2" only.
  std::array<uint8_t, kReceiveBufferSize> receiveBuffer{};
  // async_receive_from fills this field and receiveBuffer on every receive. Both can be reused
  // because StartReceive is called again only from RunIoService or OnDatagram, so at most one
  // receive is outstanding.
  udp::endpoint sender;
  std::atomic<uint64_t> datagrams{0};
  std::atomic<uint64_t> receiveErrors{0};

  // Background pool thread only (one thread, so no lock).
  std::vector<IPv4Endpoint> endpoints;
  uint16_t endpointIndex = 0;
  FileTimeValue resolvedAt{0};
  // Each context has at most one entry here. Its own OnTimeout removes the entry even after an
  // answer, so an answered context stays listed until its window ends.
  PendingMap pending;

  // Test hooks; set while no query runs.
  std::atomic<uint16_t> routerPort{kRouterPort};
  std::function<std::vector<IPv4Endpoint>()> resolver;
};

ConnectorState& State() {
  static ConnectorState* state = new ConnectorState;  // never destroyed: jobs may outlive statics
  return *state;
}

IPv4Endpoint FromAsio(const udp::endpoint& endpoint) {
  if (!endpoint.address().is_v4()) return {};
  return IPv4Endpoint(endpoint.address().to_v4().to_uint(), endpoint.port());
}

udp::endpoint ToAsio(const IPv4Endpoint& endpoint) {
  return udp::endpoint(asio::ip::address_v4(endpoint.GetAddress()), endpoint.GetPort());
}

// With no pool set (before Init or after Shutdown) the job is dropped, which is how queries end
// silently at Shutdown.
void Post(const std::function<void()>& job) {
  if (IDispatcher* pool = State().pool.load()) pool->Post(job);
}

void CallBack(const Callback& callback, const VersionInfo& info) {
  if (callback) callback(info);
}

void StartReceive();

// Runs on the background pool, which alone touches the pending map. A datagram from an endpoint no
// query waits on is dropped before parsing. A payload that ReadAnswerPayload rejects leaves the
// queries waiting for their time-out.
void OnAnswerPayload(const IPv4Endpoint& sender, const std::shared_ptr<KelMemoryStream>& payload) {
  ConnectorState& s = State();
  auto [first, last] = s.pending.equal_range(sender);
  if (first == last) return;
  VersionInfo info;
  if (!ReadAnswerPayload(*payload, info)) return;
  // Copied first: a callback may start a new query on this endpoint.
  std::vector<std::shared_ptr<RequestVersionContext>> contexts;
  for (auto it = first; it != last; ++it) contexts.push_back(it->second);
  for (const auto& context : contexts) context->OnAnswer(info);
}

// Runs on "Net2". Every path except the socket closing starts the next receive, so one receive
// stays outstanding while the socket lives.
void OnDatagram(const boost::system::error_code& error, size_t length) {
  ConnectorState& s = State();
  if (error == asio::error::operation_aborted) return;  // the socket was closed
  if (error) {
    s.receiveErrors.fetch_add(1);
    // The sleep runs on "Net2" itself, so sends queued in the meantime wait too.
    KelThread::Sleep(kReceiveErrorPauseMs);
    StartReceive();
    return;
  }
  const IPv4Endpoint sender = FromAsio(s.sender);
  // The answer is decoded in the shared buffer, and its payload is copied out before the next
  // receive can overwrite that buffer.
  if (UnscrambleAnswer(s.receiveBuffer.data(), length)) {
    auto payload = std::make_shared<KelMemoryStream>(static_cast<uint32_t>(length - kHeaderSize));
    payload->Write(s.receiveBuffer.data() + kHeaderSize, static_cast<uint32_t>(length - kHeaderSize));
    payload->Rewind();
    Post([sender, payload] { OnAnswerPayload(sender, payload); });
  }
  // Counts every completed receive, accepted or not.
  s.datagrams.fetch_add(1);
  StartReceive();
}

void StartReceive() {
  ConnectorState& s = State();
  // Holding the lock keeps Shutdown from destroying the socket between the check and the call.
  NamedLockGuard guard(s.socketLock);
  if (!s.socket) return;
  s.socket->async_receive_from(asio::buffer(s.receiveBuffer), s.sender, &OnDatagram);
}

void RunIoService() {
  StartReceive();
  // The work guard keeps run() from returning until Shutdown calls stop.
  State().io->run();  // throws what a handler throws
}

// Every socket operation runs on "Net2": asio does not promise that a send
// from another thread is safe beside a receive in progress. A send queued
// after the service stopped never runs.
void SendTo(const IPv4Endpoint& endpoint, std::vector<uint8_t> datagram) {
  ConnectorState& s = State();
  NamedLockGuard guard(s.socketLock);
  // The lock is held while posting, so io cannot be reset meanwhile. The inner check covers a
  // socket closed between the post and the run.
  if (!s.io || !s.socket) return;
  asio::post(*s.io, [endpoint, datagram = std::move(datagram)] {
    ConnectorState& st = State();
    NamedLockGuard guard(st.socketLock);
    if (!st.socket) return;
    // Send errors are ignored; a lost request shows up as a time-out and a resend.
    boost::system::error_code ignored;
    st.socket->send_to(asio::buffer(datagram), ToAsio(endpoint), 0, ignored);
  });
}

std::vector<IPv4Endpoint> ResolveRouters() {
  ConnectorState& s = State();
  if (s.resolver) return s.resolver();
  std::vector<IPv4Endpoint> list;
  ResolveEndpoints(GetLoginHost(), list);
  // Each address of the login host is paired with the router port, which tests may change.
  for (IPv4Endpoint& endpoint : list) endpoint.SetPort(s.routerPort.load());
  return list;
}

void Shuffle(std::vector<IPv4Endpoint>& list) {
  Random48& random = Random48::Global();
  for (size_t i = list.size(); i > 1; --i) {
    const size_t j = random.NextU32() % i;
    std::swap(list[i - 1], list[j]);
  }
}

}  // namespace

bool UnscrambleAnswer(uint8_t* bytes, size_t length) {
  // For length 17 or less nothing is touched. Otherwise the buffer is unscrambled in place even
  // when the check then fails.
  if (length <= kHeaderSize) return false;
  ScrambleDatagram(bytes, length);
  // The magic is read with its high byte first, as BuildRequest writes it.
  const uint32_t magic = (uint32_t{bytes[12]} << 24) | (uint32_t{bytes[13]} << 16) |
                         (uint32_t{bytes[14]} << 8) | uint32_t{bytes[15]};
  return magic == kMagic && bytes[16] == 1;
}

bool ReadAnswerPayload(KelMemoryStream& payload, VersionInfo& info) {
  // info is reset first, so a rejected payload or a short version leaves zeros. A wrong tag
  // returns false without marking the stream failed; only a payload under 4 bytes does.
  info = VersionInfo{};
  if (payload.GetRemaining() < 4) {
    payload.SetFailed();
    return false;
  }
  if (std::memcmp(payload.ReadBytes(4), kAnswerTag, 4) != 0) return false;
  if (payload.GetRemaining() >= 16) {
    const uint32_t major = payload.ReadNumber<uint32_t>();
    const uint32_t minor = payload.ReadNumber<uint32_t>();
    const uint32_t build = payload.ReadNumber<uint32_t>();
    const uint32_t revision = payload.ReadNumber<uint32_t>();
    info.version = Version(major, minor, build, revision);
    if (payload.GetRemaining() >= 1) info.maintenance = payload.ReadNumber<uint8_t>();
  } else {
    payload.SetFailed();
  }
  return true;
}

IPv4Endpoint NextEndpoint() {
  ConnectorState& s = State();
  const FileTimeValue now;
  // A list stamped in the future (the clock was set back) counts as old too.
  const KelDuration age = now - s.resolvedAt;
  // A new list is resolved when none exists, when it is older than 30 minutes, or when its stamp
  // lies in the future; each new list is shuffled and starts at index 0.
  if (!s.resolvedAt.IsSet() || age > kResolveAge || age < KelDuration()) {
    s.resolvedAt = now;
    s.endpoints = ResolveRouters();
    Shuffle(s.endpoints);
    s.endpointIndex = 0;
  }
  if (s.endpoints.empty()) {
    // Clearing the stamp makes the next call resolve again instead of keeping an empty list for 30
    // minutes.
    s.resolvedAt = FileTimeValue(0);
    return {};
  }
  if (s.endpointIndex >= s.endpoints.size()) s.endpointIndex = 0;
  const IPv4Endpoint endpoint = s.endpoints[s.endpointIndex];
  // With 3 endpoints and index 2, endpoint 2 is returned and the index wraps to 0.
  s.endpointIndex = static_cast<uint16_t>((s.endpointIndex + 1u) % s.endpoints.size());
  return endpoint;
}

RequestVersionContext::RequestVersionContext(Callback callback) : callback_(std::move(callback)) {}

std::vector<uint8_t> RequestVersionContext::BuildRequest() {
  std::vector<uint8_t> datagram(kRequestSize);
  Random48& random = Random48::Global();
  // Bytes 0-11 are random, each 32-bit value stored low byte first, so each request gets its own
  // scramble key. Bytes 12-15 hold the magic high byte first, byte 16 is 1, and bytes 17-20 hold
  // the tag.
  for (size_t word = 0; word < 3; ++word) {
    const uint32_t value = random.NextU32();
    for (size_t i = 0; i < 4; ++i) datagram[word * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  for (size_t i = 0; i < 4; ++i) datagram[12 + i] = static_cast<uint8_t>(kMagic >> (24 - 8 * i));
  datagram[16] = 1;
  std::memcpy(datagram.data() + 17, kRequestTag, 4);
  ScrambleDatagram(datagram.data(), datagram.size());
  return datagram;
}

void RequestVersionContext::Send() {
  ConnectorState& s = State();
  IDispatcher* pool = s.pool.load();
  if (pool == nullptr) return;  // shut down: the query ends here
  const IPv4Endpoint endpoint = NextEndpoint();
  // With no endpoint the query fails at once with failed = 1, without using its remaining sends.
  if (!endpoint.IsValid()) {
    CallBack(callback_, VersionInfo{Version(), 0, 1});
    return;
  }
  // The pending entry and the delayed job both hold self, so the context lives until its time-out
  // has run.
  auto self = shared_from_this();
  s.pending.emplace(endpoint, self);
  SendTo(endpoint, BuildRequest());
  // The time-out is armed even if an answer arrives first; it then only removes the entry.
  pool->PostDelayed([self, endpoint] { self->OnTimeout(endpoint); }, kAnswerWindow);
}

void RequestVersionContext::OnAnswer(const VersionInfo& info) {
  // A repeated answer, or one meant for a later query to the same router,
  // would run the caller's continuation a second time.
  if (answered_) return;
  answered_ = true;
  CallBack(callback_, info);
}

void RequestVersionContext::OnTimeout(const IPv4Endpoint& endpoint) {
  // Only this query's entry goes: another query waiting on the same router
  // keeps its own window.
  ConnectorState& s = State();
  auto [first, last] = s.pending.equal_range(endpoint);
  for (auto it = first; it != last;) {
    // erase returns the next iterator, and last stays valid because erasing other multimap
    // elements does not invalidate it.
    it = it->second.get() == this ? s.pending.erase(it) : std::next(it);
  }
  if (answered_) return;
  ++attempts_;
  // attempts_ values 1 to 4 lead to resends, five sends in all; at 5 the caller gets failed = 1.
  if (attempts_ < kMaxSends) {
    Send();
  } else {
    CallBack(callback_, VersionInfo{Version(), 0, 1});
  }
}

void Init(IDispatcher& backgroundPool) {
  ConnectorState& s = State();
  if (s.io) return;
  auto io = std::make_unique<asio::io_context>();
  {
    NamedLockGuard guard(s.socketLock);
    auto socket = std::make_unique<udp::socket>(*io, udp::endpoint(udp::v4(), 0));
    socket->set_option(asio::socket_base::reuse_address(true));
    socket->set_option(asio::socket_base::send_buffer_size(65536));
    socket->set_option(asio::socket_base::receive_buffer_size(65536));
    socket->non_blocking(true);
    s.socket = std::move(socket);
  }
  ++s.socketUsers;
  s.pool.store(&backgroundPool);
  s.work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io->get_executor());
  {
    NamedLockGuard guard(s.socketLock);
    // io is published last, under the lock, so SendTo sees io only once the socket exists.
    s.io = std::move(io);
  }
  try {
    s.net2 = std::make_unique<KelThread>([] { RunIoService(); }, "Net2", kNet2Kind, true);
  } catch (...) {
    s.work.reset();
    {
      NamedLockGuard guard(s.socketLock);
      s.socket.reset();
      s.io.reset();
    }
    s.pool.store(nullptr);
    --s.socketUsers;
    throw;
  }
  s.net2->Resume();
}

void Shutdown() {
  ConnectorState& s = State();
  if (!s.io) return;
  // stop makes run() return, so the join can finish. The socket is closed only after "Net2" has
  // ended, so no handler runs during the close.
  s.io->stop();
  s.net2.reset();  // joins
  {
    NamedLockGuard guard(s.socketLock);
    if (s.socket) {
      boost::system::error_code ignored;
      s.socket->close(ignored);
      s.socket.reset();
    }
  }
  s.work.reset();
  {
    NamedLockGuard guard(s.socketLock);
    s.io.reset();
  }
  s.pool.store(nullptr);
  if (s.socketUsers > 0) --s.socketUsers;
}

void RequestVersion(Callback callback) {
  auto context = std::make_shared<RequestVersionContext>(std::move(callback));
  // The context is first used on the pool, the only thread that touches the endpoint list and the
  // pending map.
  Post([context] { context->Send(); });
}

void SetRouterPortForTesting(uint16_t port) { State().routerPort.store(port == 0 ? kRouterPort : port); }

void SetResolverForTesting(std::function<std::vector<IPv4Endpoint>()> resolver) {
  State().resolver = std::move(resolver);
}

// Must run on the background pool or while it is idle, because this state has no lock.
void ResetEndpointsForTesting() {
  ConnectorState& s = State();
  s.endpoints.clear();
  s.endpointIndex = 0;
  s.resolvedAt = FileTimeValue(0);
  s.pending.clear();
}

uint16_t GetLocalPortForTesting() {
  ConnectorState& s = State();
  NamedLockGuard guard(s.socketLock);
  if (!s.socket) return 0;
  boost::system::error_code ignored;
  return s.socket->local_endpoint(ignored).port();
}

uint64_t GetDatagramCountForTesting() { return State().datagrams.load(); }

uint64_t GetReceiveErrorCountForTesting() { return State().receiveErrors.load(); }

void ReportIcmpErrorsForTesting() {
  ConnectorState& s = State();
  NamedLockGuard guard(s.socketLock);
  if (!s.socket) return;
  const int on = 1;
  // IP_RECVERR is the Linux option that queues ICMP errors on the socket.
  setsockopt(s.socket->native_handle(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
}

}  // namespace RouterConnector
}  // namespace Kel
