// HttpRequest.cpp: one-shot requests over a local HttpSession.
#include "net/HttpRequest.h"

#include "core/Version.h"
#include "net/HttpSession.h"

bool HttpRequest(const KelURI& url, const std::string& body, const HttpBodySink& sink, const HttpRequestDesc& desc,
                 bool& sent, HttpVerb verb) {
  sent = false;
  HttpSession session;  // closed on every way out, exceptions included
  session.SetSecure(url.GetProtocol() == KelURI::Protocol::Https);
  if (!session.Open()) return false;
  if (desc.timeoutMs != 0) session.SetConnectTimeout(desc.timeoutMs);
  if (!session.Connect(url.GetHost(), url.GetPort(), desc.userName, desc.password)) return false;
  if (!session.OpenRequest(HttpVerbName(verb), url.GetPathAndQuery(true), "", "")) return false;
  sent = session.Send(body, desc);
  if (!sent) return false;
  if (!session.ReadBody(sink)) return false;
  return session.IsSuccess();
}

bool HttpGet(const KelURI& url, const HttpBodySink& sink, bool& sent, const HttpRequestDesc& desc) {
  return HttpRequest(url, std::string(), sink, desc, sent, HttpVerb::Get);
}

bool HttpGetString(const KelURI& url, std::string& body, bool& sent) {
  return HttpGetString(url, body, sent, HttpRequestDesc());
}

bool HttpGetString(const KelURI& url, std::string& body, bool& sent, const HttpRequestDesc& desc) {
  body.clear();
  return HttpGet(url, StringWriterCallback(body), sent, desc);
}

bool HttpPostString(const KelURI& url, const std::string& requestBody, std::string& response,
                    const HttpRequestDesc& desc, bool& sent) {
  response.clear();
  return HttpRequest(url, requestBody, StringWriterCallback(response), desc, sent, HttpVerb::Post);
}

bool SetMaxConnectionsPerServer(uint32_t count) { return Kel::Sys::HttpConnection::SetMaxConnectionsPerServer(count); }

bool GetWinInetVersion(Version& out) {
  uint32_t parts[4] = {};
  Kel::Sys::HttpConnection::GetLibraryVersion(parts);
  out = Version(parts[0], parts[1], parts[2], parts[3]);
  return true;
}
