// HttpConnection.h: HTTP and HTTPS requests over libcurl, in the shape of the
// Windows internet service: a target, then a request, sent, then its body read
// piece by piece. Failures return false and leave a WinINet-numbered code as the
// thread's last error, so that texts and retry rules keep their meaning.
//
// Requests run on easy handles of a process-wide pool, one server's at a
// time; an object gets its own handle back for its next request, so its
// connection stays alive between requests, and a handle reconnects on its own
// when the server has closed it, or has sent anything on it since its last
// answer. Close() closes the object's connection. Waits wake at least every
// 100 ms to ask the thread's abort check. The receive time-out is an idle
// time-out (no byte for that long), never a limit on the whole transfer.
// Bodies are handed out from this object's own buffer, never from inside a
// libcurl callback, so a caller's sink may throw.
//
// An HttpConnection belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/LastError.h"

namespace Kel::Sys {

// Security flag bits, as the Windows service numbers them.
inline constexpr uint32_t kSecurityIgnoreRevocation = 0x80;
inline constexpr uint32_t kSecurityIgnoreUnknownCa = 0x100;
inline constexpr uint32_t kSecurityIgnoreCertCnInvalid = 0x1000;
inline constexpr uint32_t kSecurityIgnoreCertDateInvalid = 0x2000;

// Used when a time-out of 0 asks for the default: a silent server must never
// hang a caller.
inline constexpr uint32_t kHttpDefaultTimeoutMs = 60000;

// The abort check of the calling thread, asked while a request waits; true
// ends the request with kInternetOperationCancelled. The check may also throw:
// the exception leaves the waiting call, and the connection stays usable for
// Close() or another request.
class ScopedHttpAbortCheck {
 public:
  explicit ScopedHttpAbortCheck(std::function<bool()> check);
  ~ScopedHttpAbortCheck();
  ScopedHttpAbortCheck(const ScopedHttpAbortCheck&) = delete;
  ScopedHttpAbortCheck& operator=(const ScopedHttpAbortCheck&) = delete;

 private:
  std::function<bool()> previous_;
};

class HttpConnection {
 public:
  HttpConnection();
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Creates the handle (a no-op when open). False with kErrorNotEnoughMemory.
  bool Open(const std::string& userAgent);
  bool IsOpen() const;
  // Ends any request and releases the handle and its connections.
  void Close();

  // Where the next requests go; no network traffic. Port 0 means the scheme's.
  void SetTarget(bool secure, const std::string& host, uint16_t port, const std::string& userName,
                 const std::string& password);
  // The next request: verb ("" is GET) and request target. Bytes that cannot
  // stand in a request target (controls, blank, '"', '#', '<', '>', '\' and
  // bytes from 0x7F) are percent-encoded; '%' is kept as written. Ends any
  // request still running.
  void SetRequest(const std::string& verb, const std::string& path, const std::string& referrer);

  // Time-outs in milliseconds; 0 gives kHttpDefaultTimeoutMs.
  void SetConnectTimeout(uint32_t ms) { connectTimeoutMs_ = ms; }
  void SetReceiveTimeout(uint32_t ms) { receiveTimeoutMs_ = ms; }

  // Security flags for the next https request (kSecurity* bits).
  uint32_t GetSecurityFlags() const { return securityFlags_; }
  void SetSecurityFlags(uint32_t flags) { securityFlags_ = flags; }

  // Presents, on the next https request, the certificate of the user's store
  // whose subject contains `subject` (ASCII case ignored). The store is the
  // folder $XDG_CONFIG_HOME/tallisk/certificates/MY (default ~/.config), one
  // PEM file per certificate holding the certificate and its key. False with
  // kInternetClientAuthCertNeeded when none matches or it cannot be read.
  bool SetClientCertificate(const std::string& subject);

  // Adds "name: value" to the next request, replacing a header of that name;
  // an empty value removes the header. False with kErrorInvalidParameter for
  // an empty name, or a CR, LF or ':' in the name, or a CR or LF in the value.
  bool AddRequestHeader(const std::string& name, const std::string& value);

  // Sends the request with `body` (copied) and waits until the final header
  // block has arrived. Redirects are followed. False with a WinINet code.
  bool Send(const std::string& body);

  // Reads body bytes after Send: fills `buffer` as far as the body allows,
  // sets `read`, and gives 0 at the end of the body. False with a WinINet
  // code when the transfer fails (a body cut short is kInternetConnectionAborted)
  // or the receive time-out passes without a byte.
  bool Read(char* buffer, uint32_t size, uint32_t& read);

  // The final status code, 0 when none has arrived.
  uint32_t GetStatusCode() const;
  // The answer's Content-Length once its headers are in; -1 when it has none.
  int64_t GetContentLength() const;

  // Ends the request (abandoning what is left of it); the handle stays.
  void EndRequest();

  // The next request goes out on a new connection; the kept one is closed.
  void UseNewConnection() { newConnection_ = true; }
  // The last request was sent on a connection kept from an earlier one.
  bool WentOverKeptConnection() const;

  // Process-wide limit on connections to one server (scheme, host and port),
  // open or kept alive, over all objects; 0 (the start) sets none. A request
  // that would need one more waits, asking the abort check, until a request
  // to that server ends, or fails with kInternetTimeout after the connect
  // time-out; it may take over the kept-alive connection of an idle object.
  static bool SetMaxConnectionsPerServer(uint32_t count);
  static uint32_t GetMaxConnectionsPerServer();
  // libcurl's version as four numbers (major, minor, patch, 0).
  static void GetLibraryVersion(uint32_t parts[4]);

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint32_t connectTimeoutMs_ = 0;
  uint32_t receiveTimeoutMs_ = 0;
  uint32_t securityFlags_ = 0;
  bool newConnection_ = false;
};

}  // namespace Kel::Sys
