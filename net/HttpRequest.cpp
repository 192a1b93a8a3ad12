// HttpRequest.cpp: one-shot requests over a local HttpSession.
#include "net/HttpRequest.h"

#include "core/Version.h"
#include "net/HttpSession.h"
#include "platform/LastError.h"

namespace {

// Fetches into a string that stops growing at `maxSize`; past it the request
// fails with kErrorFileTooLarge.
bool RequestString(const KelURI& url, const std::string& requestBody, std::string& out, const HttpRequestDesc& desc,
                   bool& sent, HttpVerb verb, size_t maxSize) {
  // The string is cleared first, so after a failure it holds only what arrived before the failure.
  out.clear();
  bool tooLarge = false;
  auto sink = [&out, &tooLarge, maxSize](const char* data, unsigned int size) {
    // The test compares against the room left instead of adding out.size() + size, and out.size()
    // never exceeds maxSize here. Example: maxSize 10, 8 bytes held and a piece of 4 arrives; 4 >
    // 2, so the transfer stops with the 8 bytes kept.
    if (size > maxSize - out.size()) {
      tooLarge = true;
      return false;
    }
    out.append(data, size);
    return true;
  };
  uint32_t status = 0;
  const bool ok = HttpRequest(url, requestBody, HttpBodySink(sink), desc, sent, verb, status);
  // A sink that stops leaves the last error at 0, so this sets the cause. ok is already false at
  // this point, because ReadBody fails when the sink returns false.
  if (tooLarge) Kel::Sys::SetLastError(Kel::Sys::kErrorFileTooLarge);
  return ok;
}

}  // namespace

bool HttpRequest(const KelURI& url, const std::string& body, const HttpBodySink& sink, const HttpRequestDesc& desc,
                 bool& sent, HttpVerb verb) {
  uint32_t status = 0;
  return HttpRequest(url, body, sink, desc, sent, verb, status);
}

bool HttpRequest(const KelURI& url, const std::string& body, const HttpBodySink& sink, const HttpRequestDesc& desc,
                 bool& sent, HttpVerb verb, uint32_t& status) {
  HttpSession session;  // closed on every way out, exceptions included
  return HttpRequest(session, url, body, sink, desc, sent, verb, status);
}

bool HttpRequest(HttpSession& session, const KelURI& url, const std::string& body, const HttpBodySink& sink,
                 const HttpRequestDesc& desc, bool& sent, HttpVerb verb, uint32_t& status) {
  // Both are reset first, so every early return leaves them meaning "not sent, no status".
  sent = false;
  status = 0;
  // This must come before Connect, which records the target using the current IsSecure().
  session.SetSecure(url.GetProtocol() == KelURI::Protocol::Https);
  if (!session.Open()) return false;
  session.SetConnectTimeout(desc.timeoutMs);
  // Connect runs on every request, a reused session included, and it ends any request still open
  // on that session.
  if (!session.Connect(url.GetHost(), url.GetPort(), desc.userName, desc.password)) return false;
  if (!session.OpenRequest(HttpVerbName(verb), url.GetPathAndQuery(true), "", "")) return false;
  sent = session.Send(body, desc);
  // The status is read before `sent` is checked, so a failed Send still reports any status that
  // arrived.
  status = session.GetStatusCode();
  if (!sent) return false;
  if (!session.ReadBody(sink)) return false;
  // A body read in full with a non-2xx status still fails, even though the sink has already seen
  // all of it.
  return session.IsSuccess();
}

bool HttpGet(const KelURI& url, const HttpBodySink& sink, bool& sent, const HttpRequestDesc& desc) {
  // A GET goes out with an empty body.
  return HttpRequest(url, std::string(), sink, desc, sent, HttpVerb::Get);
}

bool HttpGetString(const KelURI& url, std::string& body, bool& sent) {
  return HttpGetString(url, body, sent, HttpRequestDesc());
}

bool HttpGetString(const KelURI& url, std::string& body, bool& sent, const HttpRequestDesc& desc) {
  return HttpGetString(url, body, sent, desc, kMaxTextBodySize);
}

bool HttpGetString(const KelURI& url, std::string& body, bool& sent, const HttpRequestDesc& desc, size_t maxSize) {
  return RequestString(url, std::string(), body, desc, sent, HttpVerb::Get, maxSize);
}

bool HttpPostString(const KelURI& url, const std::string& requestBody, std::string& response,
                    const HttpRequestDesc& desc, bool& sent) {
  return HttpPostString(url, requestBody, response, desc, sent, kMaxTextBodySize);
}

bool HttpPostString(const KelURI& url, const std::string& requestBody, std::string& response,
                    const HttpRequestDesc& desc, bool& sent, size_t maxSize) {
  return RequestString(url, requestBody, response, desc, sent, HttpVerb::Post, maxSize);
}

bool SetMaxConnectionsPerServer(uint32_t count) { return Kel::Sys::HttpConnection::SetMaxConnectionsPerServer(count); }

// This always returns true; the four parts start at 0.
bool GetWinInetVersion(Version& out) {
  uint32_t parts[4] = {};
  Kel::Sys::HttpConnection::GetLibraryVersion(parts);
  out = Version(parts[0], parts[1], parts[2], parts[3]);
  return true;
}
