// HttpSession.h: one HTTP connection and its current request, driven step by
// step: Open, Connect, OpenRequest, Send, ReadBody, Close. Every step returns
// false on failure with the reason (a WinINet number) as the thread's last
// error; nothing here throws on its own account. Destroying the session closes
// it, also when a body sink's exception passes through ReadBody.
//
// A session belongs to one thread at a time. Kept open, it keeps its
// connection alive between requests and reconnects when the server closed it.
#pragma once

#include <cstdint>
#include <string>

#include "net/HttpBodySink.h"
#include "net/HttpRequestDesc.h"
#include "platform/HttpConnection.h"

// The security flags an HTTPS request goes out with: `current` plus
// 0x3000 (name and dates not checked) when the description ignores invalid
// certificates, 0x80 when it ignores revocation, and always 0x100 (an unknown
// certificate authority is accepted).
uint32_t ComputeSecurityFlags(uint32_t current, const HttpRequestDesc& desc);

// "Tallisk/" and the launcher's version; built once.
const std::string& HttpUserAgent();

class HttpSession {
 public:
  HttpSession() = default;
  ~HttpSession() { Close(); }
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Requests go out over TLS; decided by the address's protocol.
  void SetSecure(bool secure) { secure_ = secure ? 1 : 0; }
  bool IsSecure() const { return secure_ != 0; }

  bool Open();
  // Connect time-out of the session, in milliseconds (0: the default).
  void SetConnectTimeout(uint32_t ms) { connection_.SetConnectTimeout(ms); }
  // Records the server and the log-in; replaces an earlier connection.
  bool Connect(const std::string& host, uint16_t port, const std::string& userName, const std::string& password);
  // Records the next request; replaces an earlier one. "" verb is GET; the
  // version text is not used (always HTTP/1.1); "" referrer sends none.
  bool OpenRequest(const std::string& verb, const std::string& path, const std::string& version,
                   const std::string& referrer);
  // Security flags and client certificate (HTTPS only), headers (every one
  // must be valid), receive time-out, then the request itself, up to the
  // final response headers.
  bool Send(const std::string& body, const HttpRequestDesc& desc);
  // The body into `sink` in pieces of at most 4096 bytes. True at the end of
  // the body; false when reading fails or the sink returns false. An empty
  // sink throws std::bad_function_call.
  bool ReadBody(const HttpBodySink& sink);
  // The status code; 0 when there is none.
  uint32_t GetStatusCode() const;
  bool IsSuccess() const;
  // The answer's Content-Length after Send; -1 when it has none.
  int64_t GetContentLength() const { return connection_.GetContentLength(); }
  // Ends the current request and keeps the connection for the next one.
  void CloseRequest();
  // The next request goes out on a new connection; the kept one is closed.
  void UseNewConnection() { connection_.UseNewConnection(); }
  // The last request was sent on a connection kept from an earlier one.
  bool WentOverKeptConnection() const { return connection_.WentOverKeptConnection(); }
  void Close();

 private:
  Kel::Sys::HttpConnection connection_;
  uint8_t secure_ = 0;
  bool connected_ = false;
  bool requestOpen_ = false;
};
