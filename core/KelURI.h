// KelURI.h: a web address, parsed once by a strict grammar, extended with path
// segments and printed back or split into what a request needs.
//
// Grammar of the full address (no white space, the whole text must match):
//   scheme "//" host [":" digits] [path] ["?" key "=" value *("&" key "=" value)]
// where scheme is "http:", "https:" or "ftp:" (lower case), host is one or more
// of [A-Za-z0-9._-], and path, key and value are made of letters, digits,
// $-_.+!*'(),;/:@ and %XX escapes (kept as written, never decoded). The relative
// form is path [query]. There is no user-information part: ':' and '@' are path
// characters, so "http://user:pw@h/" has host "user" and path ":pw@h/".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

class KelURI {
 public:
  enum class Protocol : uint32_t { None = 0, Http = 2, Https = 3, Ftp = 4 };
  using QueryList = std::vector<std::pair<std::string, std::string>>;

  // The empty address: no protocol, host, port, path or query.
  KelURI() = default;

  // Parses `text` with the full grammar (absolute) or the relative one. A text
  // that does not match, a port above 65535, or an address with neither host
  // nor path throws Kel::Exception with an empty message. A missing port or
  // port 0 becomes the protocol's default.
  KelURI(const std::string& text, bool absolute);

  // Adds a path segment: a "/" goes between unless the path is empty or ends
  // in "/", "\" or ":", or the segment starts with "/" or "\". An empty
  // segment changes nothing.
  void AppendPath(const boost::filesystem::path& segment);

  // The path, always starting with "/" (an empty path gives "/"), followed by
  // the query text when asked: a valid request target.
  std::string GetPathAndQuery(bool withQuery) const;

  uint16_t GetPort() const { return port_; }
  Protocol GetProtocol() const { return protocol_; }
  const std::string& GetHost() const { return host_; }
  const boost::filesystem::path& GetPath() const { return path_; }
  const QueryList& GetQuery() const { return query_; }

  // protocol "://" host [":" port unless the default] ["/"] path ["?" query],
  // the query unescaped, as parsed.
  std::string ToString() const;

  // "http", "https", "ftp"; "" for none.
  static const char* ProtocolName(Protocol protocol);
  // 80, 443, 21; 0 for none.
  static uint16_t DefaultPort(Protocol protocol);

 private:
  Protocol protocol_ = Protocol::None;
  std::string host_;
  uint16_t port_ = 0;
  boost::filesystem::path path_;
  QueryList query_;
};
