// Web addresses: the grammar as a table (parse, print back), against Python's
// urllib.parse.urlsplit on generated addresses, path appending and request
// targets.
#include "core/KelURI.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "tests/support/TestSupport.h"

namespace {

// The query pairs are joined in order as [key=value], so a whole query compares as one string.
// Repeated keys show up once per pair.
std::string QueryText(const KelURI& uri) {
  std::string text;
  for (const auto& [key, value] : uri.GetQuery()) text += "[" + key + "=" + value + "]";
  return text;
}

struct ParseCase {
  const char* text;
  KelURI::Protocol protocol;
  const char* host;
  uint16_t port;
  const char* path;
  const char* query;    // pairs as [key=value]...
  const char* printed;  // ToString()
};

using P = KelURI::Protocol;

// A port equal to the scheme's default is left out when printed, and port 0 or leading zeros are
// read as the plain number or the default. ftp prints port 80 because its default is 21. The host
// keeps its case.
const ParseCase kAccepted[] = {
    {"http://h/a/b?x=1&y=", P::Http, "h", 80, "/a/b", "[x=1][y=]", "http://h/a/b?x=1&y="},
    {"https://h:443/p", P::Https, "h", 443, "/p", "", "https://h/p"},
    {"http://h:8080", P::Http, "h", 8080, "", "", "http://h:8080"},
    {"http://h:0", P::Http, "h", 80, "", "", "http://h"},
    {"http://h:00080/x", P::Http, "h", 80, "/x", "", "http://h/x"},
    {"http://h:65535/", P::Http, "h", 65535, "/", "", "http://h:65535/"},
    {"ftp://h", P::Ftp, "h", 21, "", "", "ftp://h"},
    {"ftp://h:80/f", P::Ftp, "h", 80, "/f", "", "ftp://h:80/f"},
    {"https://Update.Example-1_x.net/patch/", P::Https, "Update.Example-1_x.net", 443, "/patch/", "",
     "https://Update.Example-1_x.net/patch/"},
    {"http://127.0.0.1:5000/a%20b/%7e;p@x:y", P::Http, "127.0.0.1", 5000, "/a%20b/%7e;p@x:y", "",
     "http://127.0.0.1:5000/a%20b/%7e;p@x:y"},
    {"http://h/$-_.+!*'(),", P::Http, "h", 80, "/$-_.+!*'(),", "", "http://h/$-_.+!*'(),"},
    {"http://h?k=v", P::Http, "h", 80, "", "[k=v]", "http://h?k=v"},
    {"http://h/?a=1&a=2&b=%3D/:@", P::Http, "h", 80, "/", "[a=1][a=2][b=%3D/:@]",
     "http://h/?a=1&a=2&b=%3D/:@"},
    // A colon without digits starts the path; digits followed by more text
    // are a port and then the path.
    {"http://h:", P::Http, "h", 80, ":", "", "http://h/:"},
    {"http://h:80abc", P::Http, "h", 80, "abc", "", "http://h/abc"},
    // No user-information part.
    {"http://user:pw@h/", P::Http, "user", 80, ":pw@h/", "", "http://user/:pw@h/"},
};

// These include upper-case schemes, broken percent escapes, raw non-ASCII bytes, surrounding
// spaces, bracketed hosts, and ports above 65535 even when padded with zeros. They also include
// query pieces without exactly one '=' between '&'s.
const char* const kRejected[] = {
    "",
    "h",
    "http://h/a b",
    "http://h/a#frag",
    "http://h/?x",
    "http://h/?=1",
    "http://h/?a=1&",
    "http://h/?a=1?b=2",
    "http://h/?a=b=c",
    "http://h/~user",
    "HTTP://h",
    "Http://h",
    "http:/h",
    "http:h",
    "http//h",
    "http:///path",
    "https//h",
    "httpx://h",
    "gopher://h",
    "http://h:70000/",
    "http://h:65536",
    "http://h:0000000000000000000000065616",
    "http://h:99999999999999999999999999",
    "http://h/%",
    "http://h/%4",
    "http://h/%zz",
    "http://h/\xc3\xa9",
    " http://h",
    "http://h ",
    "http://h/\r\n",
    "http://[::1]/",
};

TEST(KelURITest, AcceptedAddressesParseIntoTheirPiecesAndPrintBack) {
  for (const ParseCase& c : kAccepted) {
    SCOPED_TRACE(c.text);
    // The second argument true parses the text as an absolute address.
    const KelURI uri(c.text, true);
    EXPECT_EQ(uri.GetProtocol(), c.protocol);
    EXPECT_EQ(uri.GetHost(), c.host);
    EXPECT_EQ(uri.GetPort(), c.port);
    EXPECT_EQ(uri.GetPath().string(), c.path);
    EXPECT_EQ(QueryText(uri), c.query);
    EXPECT_EQ(uri.ToString(), c.printed);
    // What was printed parses to the same address again.
    const KelURI again(uri.ToString(), true);
    EXPECT_EQ(again.ToString(), c.printed);
    EXPECT_EQ(again.GetPort(), c.port);
  }
}

TEST(KelURITest, RejectedAddressesThrowWithAnEmptyMessage) {
  for (const char* text : kRejected) {
    SCOPED_TRACE(text);
    try {
      // Any text that parses here makes the test fail.
      KelURI uri(text, true);
      ADD_FAILURE() << "parsed as " << uri.ToString();
    } catch (const Kel::Exception& e) {
      EXPECT_STREQ(e.what(), "");
    }
  }
}

TEST(KelURITest, RelativeAddressesHavePathAndQueryOnly) {
  // Parsed as relative, the address has no protocol, no host and port 0. ToString adds the leading
  // slash the path lacks.
  const KelURI uri("patch/list.xml?v=3", false);
  EXPECT_EQ(uri.GetProtocol(), P::None);
  EXPECT_EQ(uri.GetHost(), "");
  EXPECT_EQ(uri.GetPort(), 0);
  EXPECT_EQ(uri.GetPath().string(), "patch/list.xml");
  EXPECT_EQ(uri.ToString(), "/patch/list.xml?v=3");
  EXPECT_EQ(KelURI("/a", false).ToString(), "/a");
  // An empty text, a bare query, a space, or a '?' with no '=' after it all throw.
  for (const char* bad : {"", "?a=1", "a b", "a?b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(KelURI(bad, false), Kel::Exception);
  }
}

TEST(KelURITest, EmptyAddressHasNothing) {
  const KelURI uri;
  EXPECT_EQ(uri.GetProtocol(), P::None);
  EXPECT_EQ(uri.GetPort(), 0);
  // A default-constructed address prints as nothing, yet its request target is "/", because a
  // target always starts with a slash.
  EXPECT_EQ(uri.ToString(), "");
  EXPECT_EQ(uri.GetPathAndQuery(true), "/");
}

struct AppendCase {
  const char* base;
  std::vector<const char*> segments;
  const char* printed;
  const char* target;  // GetPathAndQuery(true)
};

// One slash joins each segment, a segment's own leading slash is dropped, an empty segment adds
// nothing, and any query stays after the lengthened path.
const AppendCase kAppendCases[] = {
    {"http://h", {"client_files.xml"}, "http://h/client_files.xml", "/client_files.xml"},
    {"http://h/patch/", {"client_files.xml"}, "http://h/patch/client_files.xml",
     "/patch/client_files.xml"},
    {"http://h/patch", {"a", "b.bin"}, "http://h/patch/a/b.bin", "/patch/a/b.bin"},
    {"http://h/patch", {"/abs"}, "http://h/patch/abs", "/patch/abs"},
    {"http://h/x:", {"y"}, "http://h/x:y", "/x:y"},
    {"http://h/x", {""}, "http://h/x", "/x"},
    {"http://h:81/p?k=v", {"f"}, "http://h:81/p/f?k=v", "/p/f?k=v"},
    {"http://h", {}, "http://h", "/"},
    {"http://h?a=1&b=", {}, "http://h?a=1&b=", "/?a=1&b="},
};

TEST(KelURITest, AppendedSegmentsJoinWithOneSlashAndTargetsStartWithSlash) {
  for (const AppendCase& c : kAppendCases) {
    SCOPED_TRACE(c.base);
    KelURI uri(c.base, true);
    for (const char* segment : c.segments) uri.AppendPath(segment);
    EXPECT_EQ(uri.ToString(), c.printed);
    EXPECT_EQ(uri.GetPathAndQuery(true), c.target);
  }
  KelURI uri("http://h/p?k=v", true);
  // false leaves the query out of the target.
  EXPECT_EQ(uri.GetPathAndQuery(false), "/p");
}

// Random addresses of the shape scheme://host[:port][/path][?query], with a
// lower-case host, compared piece by piece with urlsplit.
TEST(KelURITest, AgreesWithPythonUrlsplitOnGeneratedAddresses) {
  // The fixed seed makes the 300 addresses repeatable. pick draws between minCount and maxCount
  // characters from set.
  std::mt19937 random(20240611);
  auto pick = [&](const std::string& set, int minCount, int maxCount) {
    std::string out;
    const int n = std::uniform_int_distribution<int>(minCount, maxCount)(random);
    for (int i = 0; i < n; ++i) {
      out += set[std::uniform_int_distribution<size_t>(0, set.size() - 1)(random)];
    }
    return out;
  };
  // The host is lower-case because urlsplit's hostname lower-cases. valueChars has no '=', '&' or
  // '?', so each pair splits at exactly one '='.
  const std::string hostChars = "abcdefghijklmnopqrstuvwxyz0123456789.-_";
  const std::string pathChars = "abcXYZ09$-_.+!*'(),;/:@";
  const std::string valueChars = "abcXYZ09$-_.+!*'(),;/:";
  const char* const schemes[] = {"http", "https", "ftp"};

  std::vector<std::string> addresses;
  for (int i = 0; i < 300; ++i) {
    std::string text = schemes[i % 3];
    text += "://" + pick(hostChars, 1, 12);
    // random() % 65536 can give 0. Python's "u.port or defaults" then also falls back to the
    // default, as the port-0 row does on our side.
    if (random() % 2) text += ":" + std::to_string(random() % 65536);
    if (random() % 3) {
      text += "/" + pick(pathChars, 0, 20);
      // An escape always has two hex digits, so it is never one of the rejected broken forms.
      if (random() % 4 == 0) text += "%" + pick("0123456789abcdefABCDEF", 2, 2);
    }
    if (random() % 2) {
      const int pairs = 1 + static_cast<int>(random() % 3);
      for (int p = 0; p < pairs; ++p) {
        text += (p == 0 ? "?" : "&") + pick(valueChars, 1, 6) + "=" + pick(valueChars, 0, 6);
      }
    }
    addresses.push_back(text);
  }

  std::string input;
  for (const std::string& a : addresses) input += a + "\n";
  // The script prints tab-separated fields and writes '-' for an empty path or query, and the line
  // built as ours below mirrors that layout.
  const std::string script = R"(
import sys
from urllib.parse import urlsplit
defaults = {'http': 80, 'https': 443, 'ftp': 21}
for line in sys.stdin.read().splitlines():
    u = urlsplit(line)
    port = u.port or defaults[u.scheme]
    pairs = ''.join('[' + p.split('=', 1)[0] + '=' + p.split('=', 1)[1] + ']'
                    for p in u.query.split('&')) if u.query else ''
    print(u.scheme, u.hostname, port, u.path or '-', pairs or '-', sep='\t')
)";
  const std::string out = Kel::Test::RunPython(script, {}, input);
  std::istringstream lines(out);
  std::string line;
  size_t index = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(index, addresses.size());
    const std::string& text = addresses[index++];
    SCOPED_TRACE(text);
    const KelURI uri(text, true);
    std::string path = uri.GetPath().string();
    std::string query = QueryText(uri);
    std::ostringstream ours;
    ours << KelURI::ProtocolName(uri.GetProtocol()) << '\t' << uri.GetHost() << '\t'
         << uri.GetPort() << '\t' << (path.empty() ? "-" : path) << '\t'
         << (query.empty() ? "-" : query);
    EXPECT_EQ(ours.str(), line);
    EXPECT_EQ(KelURI(uri.ToString(), true).ToString(), uri.ToString());
  }
  // This confirms that Python printed one line for every address.
  EXPECT_EQ(index, addresses.size());
}

// Random texts over the grammar's characters and its near misses: each one
// either throws or parses to an address whose text parses to the same pieces.
TEST(KelURITest, RandomTextsParseConsistentlyOrThrow) {
  // The alphabet mixes valid characters with rejected ones such as '#', '~', space and bytes 0x7f
  // and 0x80. Every seventh text is parsed as relative.
  std::mt19937 random(77);
  const std::string alphabet = "http:/s?&=%#~ @.-_aZ09:;$!*'(),+\x7f\x80";
  const char* const prefixes[] = {"http://", "https://", "ftp://", "http://h", ""};
  int parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = prefixes[i % 5];
    const int n = static_cast<int>(random() % 24);
    for (int k = 0; k < n; ++k) text += alphabet[random() % alphabet.size()];
    const bool absolute = i % 7 != 0;
    try {
      const KelURI uri(text, absolute);
      ++parsed;
      // A printed relative address holds only a path, so it reparses as absolute only when a host
      // was found.
      const KelURI again(uri.ToString(), absolute || !uri.GetHost().empty());
      EXPECT_EQ(again.GetHost(), uri.GetHost()) << text;
      EXPECT_EQ(again.GetPort(), uri.GetPort()) << text;
      EXPECT_EQ(again.ToString(), uri.ToString()) << text;
    } catch (const Kel::Exception&) {
    }
  }
  // This guards against a run where every text threw, which would check nothing.
  EXPECT_GT(parsed, 0);
}

}  // namespace
