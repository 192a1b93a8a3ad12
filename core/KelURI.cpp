// KelURI.cpp: the address grammar as a small recursive-descent parser, and the
// text forms.
#include "core/KelURI.h"

#include <cstring>
#include <sstream>

#include "core/Exception.h"

namespace {

// One row of the protocol table: the scheme name as written before ':', its enum value and its
// default port. Protocol::None has no row, so the lookups below fall through to "" and 0 for it.
struct ProtocolEntry {
  const char* name;
  KelURI::Protocol protocol;
  uint16_t defaultPort;
};

// Longest name first, so that "https" is never read as "http".
constexpr ProtocolEntry kProtocols[] = {
    {"https", KelURI::Protocol::Https, 443},
    {"http", KelURI::Protocol::Http, 80},
    {"ftp", KelURI::Protocol::Ftp, 21},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsHostChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '.' || c == '-' || c == '_'; }

bool IsUnreserved(char c) {
  // The '\0' test is needed because strchr also finds the string's terminating null, so without it
  // a zero byte would count as a path character.
  return IsAlpha(c) || IsDigit(c) || (c != '\0' && std::strchr("$-_.+!*'(),", c) != nullptr);
}

// The constructor calls these rules in grammar order, and each moves pos_ past what it matched. A
// failing rule may leave pos_ moved, for example Scheme after a name without ':'. That is harmless
// because any failure ends the parse.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }

  bool Scheme(KelURI::Protocol& protocol) {
    for (const ProtocolEntry& entry : kProtocols) {
      if (text_.compare(pos_, std::strlen(entry.name), entry.name) == 0) {
        pos_ += std::strlen(entry.name);
        protocol = entry.protocol;
        return Literal(":");
      }
    }
    return false;
  }

  bool Literal(const char* literal) {
    const size_t n = std::strlen(literal);
    if (text_.compare(pos_, n, literal) != 0) return false;
    pos_ += n;
    return true;
  }

  // One or more host characters.
  bool Host(std::string& host) {
    const size_t first = pos_;
    while (pos_ < text_.size() && IsHostChar(text_[pos_])) ++pos_;
    host = text_.substr(first, pos_ - first);
    return pos_ > first;
  }

  // ':' and one or more digits; consumes nothing unless both are there.
  bool Port(std::string& digits) {
    if (pos_ + 1 >= text_.size() || text_[pos_] != ':' || !IsDigit(text_[pos_ + 1])) return false;
    const size_t first = ++pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    digits = text_.substr(first, pos_ - first);
    return true;
  }

  // Zero or more path characters; the matched text goes to `out`.
  size_t PathChars(std::string& out) {
    const size_t first = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // '=', '&', '?' and '#' are not path characters, so a query key stops at '=' and a value
      // stops at '&'.
      if (IsUnreserved(c) || c == ';' || c == '/' || c == ':' || c == '@') {
        ++pos_;
      } else if (c == '%' && pos_ + 2 < text_.size() && IsHex(text_[pos_ + 1]) &&
                 IsHex(text_[pos_ + 2])) {
        pos_ += 3;
      } else {
        break;
      }
    }
    out = text_.substr(first, pos_ - first);
    return pos_ - first;
  }

  // '?' pair *('&' pair); each pair is key (one or more) '=' value (zero or more).
  bool Query(KelURI::QueryList& query) {
    if (!Literal("?")) return true;  // the query is optional
    do {
      std::string key, value;
      // The key must be non-empty and the value may be empty: "?a=" gives ("a", ""). A trailing
      // "&" or a "?=v" fails.
      if (PathChars(key) == 0 || !Literal("=")) return false;
      PathChars(value);
      query.emplace_back(std::move(key), std::move(value));
    } while (Literal("&"));
    return true;
  }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

// Decimal digits to a port, refusing anything above 65535 however long.
bool ToPort(const std::string& digits, uint16_t& port) {
  uint32_t value = 0;
  for (const char c : digits) {
    // Checking after each digit bounds value by 65535 * 10 + 9, so even a very long digit run
    // cannot overflow. "65536" fails on its last digit, and "00080" gives 80.
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

void AppendQuery(std::ostream& out, const KelURI::QueryList& query) {
  const char* separator = "?";
  // Pairs are written exactly as stored, with no escaping. An empty list writes nothing, not even
  // '?'.
  for (const auto& [key, value] : query) {
    out << separator << key << '=' << value;
    separator = "&";
  }
}

}  // namespace

KelURI::KelURI(const std::string& text, bool absolute) {
  Parser parser(text);
  Protocol protocol = Protocol::None;
  std::string host, portDigits, path;
  QueryList query;
  bool ok = true;
  if (absolute) {
    ok = parser.Scheme(protocol) && parser.Literal("//") && parser.Host(host);
    if (ok) {
      parser.Port(portDigits);
      parser.PathChars(path);
    }
  } else {
    // A relative address needs at least one path character, so "?a=b" alone is rejected.
    ok = parser.PathChars(path) > 0;
  }
  ok = ok && parser.Query(query) && parser.AtEnd();

  uint16_t port = 0;
  if (ok && !portDigits.empty()) ok = ToPort(portDigits, port);
  if (ok && host.empty() && path.empty()) ok = false;
  if (!ok) throw Kel::Exception("");

  // Both a missing port and an explicit ":0" end up here. A relative address has protocol None, so
  // its port stays 0.
  if (port == 0) port = DefaultPort(protocol);
  protocol_ = protocol;
  host_ = std::move(host);
  port_ = port;
  path_ = path;
  query_ = std::move(query);
}

void KelURI::AppendPath(const boost::filesystem::path& segment) {
  const std::string& add = segment.string();
  if (add.empty()) return;
  std::string text = path_.string();
  // For example, "a" + "b" gives "a/b", "a/" + "b" gives "a/b", "" + "b" gives "b" and "a" + "/b"
  // gives "a/b". add.front() is safe because an empty segment returned above.
  const bool needsSeparator = !text.empty() && text.back() != '/' && text.back() != '\\' &&
                              text.back() != ':' && add.front() != '/' && add.front() != '\\';
  if (needsSeparator) text += '/';
  text += add;
  path_ = text;
}

std::string KelURI::GetPathAndQuery(bool withQuery) const {
  std::ostringstream out;
  const std::string& path = path_.string();
  // "x" becomes "/x" and an empty path becomes "/".
  if (path.empty() || path.front() != '/') out << '/';
  out << path;
  if (withQuery) AppendQuery(out, query_);
  return out.str();
}

std::string KelURI::ToString() const {
  std::ostringstream out;
  if (!host_.empty()) {
    if (protocol_ != Protocol::None) out << ProtocolName(protocol_) << "://";
    out << host_;
    if (port_ != DefaultPort(protocol_)) out << ':' << port_;
  }
  const std::string& path = path_.string();
  if (!path.empty()) {
    if (path.front() != '/') out << '/';
    out << path;
  }
  AppendQuery(out, query_);
  return out.str();
}

const char* KelURI::ProtocolName(Protocol protocol) {
  for (const ProtocolEntry& entry : kProtocols) {
    if (entry.protocol == protocol) return entry.name;
  }
  return "";
}

uint16_t KelURI::DefaultPort(Protocol protocol) {
  for (const ProtocolEntry& entry : kProtocols) {
    if (entry.protocol == protocol) return entry.defaultPort;
  }
  return 0;
}
