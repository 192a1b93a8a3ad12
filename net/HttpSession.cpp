// HttpSession.cpp: the request steps over the platform's HTTP connection.
#include "net/HttpSession.h"

#include <functional>

#include "config/AppEnvironment.h"
#include "platform/LastError.h"

// Example: current 0 with the default description (revocation ignored, invalid certificates not)
// gives 0x80 | 0x100 = 0x180.
uint32_t ComputeSecurityFlags(uint32_t current, const HttpRequestDesc& desc) {
  uint32_t flags = current;
  if (desc.ignoreInvalidCertificate) {
    flags |= Kel::Sys::kSecurityIgnoreCertCnInvalid | Kel::Sys::kSecurityIgnoreCertDateInvalid;
  }
  if (desc.ignoreRevocation) flags |= Kel::Sys::kSecurityIgnoreRevocation;
  // The unknown-authority flag is added whatever the description says.
  return flags | Kel::Sys::kSecurityIgnoreUnknownCa;
}

const std::string& HttpUserAgent() {
  // The string is built at the first call, and C++ runs this static initialization only once even
  // when several threads call together; a version change after that is not picked up.
  static const std::string agent = "Tallisk/" + GetLoaderVersion();
  return agent;
}

bool HttpSession::Open() { return connection_.Open(HttpUserAgent()); }

bool HttpSession::Connect(const std::string& host, uint16_t port, const std::string& userName,
                          const std::string& password) {
  // Any open request is ended, and connected_ stays false if the check below fails.
  CloseRequest();
  connected_ = false;
  if (!connection_.IsOpen()) {
    Kel::Sys::SetLastError(Kel::Sys::kInternetIncorrectHandleState);
    return false;
  }
  // SetTarget receives the current IsSecure() value, so a SetSecure call after Connect does not
  // reach this target.
  connection_.SetTarget(IsSecure(), host, port, userName, password);
  connected_ = true;
  return true;
}

bool HttpSession::OpenRequest(const std::string& verb, const std::string& path, const std::string& /*version*/,
                              const std::string& referrer) {
  CloseRequest();
  // OpenRequest fails unless Connect has succeeded since the last Close.
  if (!connected_) {
    Kel::Sys::SetLastError(Kel::Sys::kInternetIncorrectHandleState);
    return false;
  }
  connection_.SetRequest(verb, path, referrer);
  requestOpen_ = true;
  return true;
}

bool HttpSession::Send(const std::string& body, const HttpRequestDesc& desc) {
  if (!requestOpen_) {
    Kel::Sys::SetLastError(Kel::Sys::kInternetIncorrectHandleState);
    return false;
  }
  // The flags are read from the connection and combined anew on every Send, over HTTPS only.
  if (IsSecure()) {
    connection_.SetSecurityFlags(ComputeSecurityFlags(connection_.GetSecurityFlags(), desc));
    if (!desc.clientCertificate.empty() && !connection_.SetClientCertificate(desc.clientCertificate)) return false;
  }
  // Every header must be taken: one with a line break in it would otherwise
  // smuggle extra header lines onto the wire.
  for (const auto& [name, value] : desc.headers) {
    if (!connection_.AddRequestHeader(name, value)) return false;
  }
  // A time-out of 0 leaves the receive time-out as it was.
  if (desc.timeoutMs != 0) connection_.SetReceiveTimeout(desc.timeoutMs);
  return connection_.Send(body);
}

bool HttpSession::ReadBody(const HttpBodySink& sink) {
  if (!sink) throw std::bad_function_call();
  char buffer[4096];
  while (true) {
    uint32_t read = 0;
    if (!connection_.Read(buffer, sizeof buffer, read)) return false;
    // A read of 0 bytes marks the end of the body.
    if (read == 0) return true;
    if (!sink(buffer, read)) {
      // This ends the request so that the rest of the body is not read; requestOpen_ stays set.
      connection_.EndRequest();
      return false;
    }
  }
}

uint32_t HttpSession::GetStatusCode() const { return connection_.GetStatusCode(); }

// A status of 0 (none received) falls outside 200..299, so a request that got no answer never
// counts as a success.
bool HttpSession::IsSuccess() const {
  const uint32_t status = GetStatusCode();
  return status >= 200 && status <= 299;
}

void HttpSession::CloseRequest() {
  if (requestOpen_) connection_.EndRequest();
  requestOpen_ = false;
}

void HttpSession::Close() {
  CloseRequest();
  connected_ = false;
  // The request is ended before the connection is closed.
  connection_.Close();
}
