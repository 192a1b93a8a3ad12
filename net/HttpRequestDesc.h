// HttpRequestDesc.h: what one HTTP request carries besides its address, verb
// and body. A plain value, built by the caller for each request.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct HttpRequestDesc {
  // Extra request headers, sent in key order; an empty value removes the
  // header of that name.
  std::map<std::string, std::string> headers;
  // HTTPS: the subject text of the client certificate to present; "" for none.
  std::string clientCertificate;
  // Connect time-out and receive (idle) time-out in milliseconds; 0 leaves
  // the transport's defaults.
  uint32_t timeoutMs = 30000;
  // HTTPS: do not fail on certificate revocation checks.
  bool ignoreRevocation = true;
  // Server log-in.
  std::string userName;
  std::string password;
  // HTTPS: accept certificates whose name or dates are invalid.
  bool ignoreInvalidCertificate = false;
};
