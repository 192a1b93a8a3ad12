// HttpRequest.h: one-shot HTTP requests (open, connect, send, read the whole
// body, close) and the process-wide HTTP settings.
//
// Each returns true only when the request went out, the whole body was read
// and the status is 2xx. `sent` tells a request that went out (a server error,
// a broken transfer) from one that never did. On failure the thread's last
// error holds the WinINet number of the cause (0 for a non-2xx status or a
// sink that stopped). An exception thrown by the sink passes through, and the
// request's connection is closed on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/KelURI.h"
#include "net/HttpBodySink.h"
#include "net/HttpRequestDesc.h"
#include "net/HttpVerb.h"

class HttpSession;
class Version;

bool HttpRequest(const KelURI& url, const std::string& body, const HttpBodySink& sink, const HttpRequestDesc& desc,
                 bool& sent, HttpVerb verb);
// The same, and `status` receives the final status code (0 when none came),
// also when the request fails; it is known before the sink sees any byte.
bool HttpRequest(const KelURI& url, const std::string& body, const HttpBodySink& sink, const HttpRequestDesc& desc,
                 bool& sent, HttpVerb verb, uint32_t& status);
// The same over `session`, which is opened and pointed at the address as
// needed and stays open afterwards: a next request to the same server reuses
// its kept-alive connection. An exception out of the sink leaves the session
// mid-request; close it (or destroy it) rather than reuse it.
bool HttpRequest(HttpSession& session, const KelURI& url, const std::string& body, const HttpBodySink& sink,
                 const HttpRequestDesc& desc, bool& sent, HttpVerb verb, uint32_t& status);
bool HttpGet(const KelURI& url, const HttpBodySink& sink, bool& sent, const HttpRequestDesc& desc);

// Texts read whole into memory stop here unless the caller names another
// limit: a server that never ends its answer must not take all memory, and
// the idle time-out never fires while bytes keep coming. A longer body fails
// the request with kErrorFileTooLarge (223) as the last error.
inline constexpr size_t kMaxTextBodySize = 64u << 20;

// Clears `body`, then fetches into it.
bool HttpGetString(const KelURI& url, std::string& body, bool& sent);
bool HttpGetString(const KelURI& url, std::string& body, bool& sent, const HttpRequestDesc& desc);
bool HttpGetString(const KelURI& url, std::string& body, bool& sent, const HttpRequestDesc& desc, size_t maxSize);
// Clears `response`, then posts `requestBody` and reads the answer into it.
bool HttpPostString(const KelURI& url, const std::string& requestBody, std::string& response,
                    const HttpRequestDesc& desc, bool& sent);
bool HttpPostString(const KelURI& url, const std::string& requestBody, std::string& response,
                    const HttpRequestDesc& desc, bool& sent, size_t maxSize);

// Limit on simultaneous connections to one server, for the whole process.
bool SetMaxConnectionsPerServer(uint32_t count);
// The version of the HTTP library in use.
bool GetWinInetVersion(Version& out);
