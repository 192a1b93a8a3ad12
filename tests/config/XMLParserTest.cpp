// The XML reader: which texts parse, what expressions select, node texts, and
// hostile documents (external entities, entity bombs) against xmllint and
// Python's ElementTree on the same bytes.
#include "config/XMLParser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using Kel::XMLNode;
using Kel::XMLParser;
using Kel::XPathResult;
using Kel::Test::RunProgram;
using Kel::Test::TempDir;
using Kel::Test::WriteFileBytes;

// Codes compared with XMLNode::GetType(). The tests only need to tell elements, attributes and
// comments apart.
constexpr int kElement = 1;
constexpr int kAttribute = 2;
constexpr int kComment = 8;

// A download-server list with the awkward parts: a leading comment and
// processing instruction, mixed content, CDATA, entities, a default namespace
// and a prefixed one.
const char* const kServers = R"(<!-- list of mirrors -->
<?generator kel?>
<downloadServers version="2">
  <downloadServer host="a.example" port="80" weight="1">first<!-- c -->mirror</downloadServer>
  <downloadServer host="b.example" port="8080">x<b>y</b>z&amp;<![CDATA[<q>]]></downloadServer>
  <downloadServer host="c.example" port="&#56;1"><name>third &lt;one&gt;</name></downloadServer>
  <group name="backup">
    <downloadServer host="d.example"/>
    <extra xmlns="urn:kel:extra"><downloadServer host="hidden"/></extra>
    <k:item xmlns:k="urn:kel:k" k:id="7">prefixed</k:item>
  </group>
  <empty></empty>
</downloadServers>
)";

// xmllint's answer to an expression on a file, trimmed of the final newline.
std::string XmllintXPath(const std::string& file, const std::string& expression) {
  // --nonet keeps xmllint offline, so it judges the same bytes the parser sees without fetching
  // anything. A failing run fails the current test through EXPECT but still returns whatever was
  // printed.
  auto r = RunProgram({"xmllint", "--nonet", "--xpath", expression, file});
  EXPECT_TRUE(r.exited && r.exitCode == 0) << expression << ": " << r.err;
  // Only one trailing newline is dropped, so count() output such as "4" followed by a newline
  // compares equal to std::to_string(4).
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// --noout only checks that the file parses. Acceptance means a normal exit with code 0, so a crash
// (exited false) counts as rejection.
bool XmllintAccepts(const std::string& file) {
  auto r = RunProgram({"xmllint", "--nonet", "--noout", file});
  return r.exited && r.exitCode == 0;
}

// Python's view of every element's direct text (text, then each child's tail),
// in document order, one hex line per element.
std::vector<std::string> ElementTreeTexts(const std::string& file) {
  const std::string out = Kel::Test::RunPython(
      "import sys, xml.etree.ElementTree as ET\n"
      "for e in ET.parse(sys.argv[1]).getroot().iter():\n"
      "    t = (e.text or '') + ''.join(c.tail or '' for c in e)\n"
      "    print(t.encode('utf-8').hex())\n",
      {file});
  // One line per element. An element with no direct text prints an empty line, which getline still
  // returns, so the counts stay aligned.
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> OurElementTexts(const XMLParser& parser) {
  std::vector<std::string> texts;
  XPathResult all = parser.GetRoot().Select("//*");
  for (int i = 0; i < all.GetCount(); ++i)
    texts.push_back(Kel::Test::ToHex(all.GetNode(static_cast<uint32_t>(i)).GetText()));
  return texts;
}

// Each expression runs in the parser and, wrapped in count(), in xmllint on the same bytes written
// to a file. The two counts must agree expression by expression.
TEST(XMLParserTest, ExpressionsCountAndReadAsXmllintDoes) {
  TempDir dir;
  const std::string file = (dir.Path() / "servers.xml").string();
  WriteFileBytes(file, kServers);
  // The parser gets the string directly, while xmllint reads the file written from the same bytes.
  XMLParser parser(kServers);
  ASSERT_TRUE(parser.IsValid());
  const XMLNode root = parser.GetRoot();

  // Covers child and descendant steps, attribute steps, predicates, local-name() to reach the
  // default-namespace and prefixed elements, last(), a path with no match, and node tests that
  // also match text and comment nodes.
  const char* const expressions[] = {
      "//downloadServer",
      "/downloadServers/downloadServer",
      "//downloadServer/@host",
      "//downloadServer[@port]",
      "//downloadServer[@port='81']",
      "//group//downloadServer",
      "//*[local-name()='downloadServer']",
      "//*[local-name()='item']/@*",
      "//@*",
      "//downloadServers/*",
      "//nothing",
      "//empty",
      "//downloadServer[last()]/@host",
      "//node()",
      "//text()",
      "//comment()",
  };
  for (const char* expression : expressions) {
    SCOPED_TRACE(expression);
    XPathResult result = root.Select(expression);
    // For //nothing xmllint prints 0, which must equal a GetCount() of 0.
    const std::string count = XmllintXPath(file, "count(" + std::string(expression) + ")");
    EXPECT_EQ(std::to_string(result.GetCount()), count);
    // Every element or attribute found reads as xmllint's string() of an
    // attribute; elements are checked against ElementTree below.
    for (int i = 0; i < result.GetCount(); ++i) {
      XMLNode node = result.GetNode(static_cast<uint32_t>(i));
      // Only attribute results are compared by value here. Element texts are checked in the next
      // test, and other node kinds are skipped.
      if (node.GetType() != kAttribute) continue;
      // The index is 1-based. For //downloadServer/@host and i = 0 this builds
      // string((//downloadServer/@host)[1]), which must read as the first host.
      const std::string nth =
          "string((" + std::string(expression) + ")[" + std::to_string(i + 1) + "])";
      EXPECT_EQ(node.GetText(), XmllintXPath(file, nth)) << nth;
    }
  }
}

// Compares each element's direct text with what ElementTree reports for the same bytes.
TEST(XMLParserTest, ElementTextsMatchElementTree) {
  struct Case {
    const char* name;
    std::string xml;
  };
  // The cases are: nested internal entities (f refers to e), non-ASCII bytes under a declared
  // non-UTF-8 encoding, multibyte UTF-8 around a child element, and character references. All must
  // decode to the same text ElementTree gives.
  const Case cases[] = {
      {"server list", kServers},
      {"internal entity", R"(<!DOCTYPE r [<!ENTITY e "hello"><!ENTITY f "[&e;]">]>)"
                          "<r>x&e;y<a>&f;&f;</a><b a='&e;'/></r>"},
      {"latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>"},
      {"utf-8 multibyte", "<r>\xE2\x82\xAC \xF0\x9F\x98\x80<i>n</i>\xC3\xA9</r>"},
      {"character references", "<r>&#x41;&#66;&#x20AC;<i/>&quot;&apos;</r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh TempDir per case, so each case writes its own file.
    TempDir dir;
    const std::string file = (dir.Path() / "doc.xml").string();
    WriteFileBytes(file, c.xml);
    XMLParser parser(c.xml);
    // ASSERT stops the case loop, because the texts of a document that did not parse cannot be
    // compared.
    ASSERT_TRUE(parser.IsValid());
    EXPECT_EQ(OurElementTexts(parser), ElementTreeTexts(file));
  }
}

// Opens depth <a> tags, then closes the same number. Nested(2) is "<a><a></a></a>". Used to see
// whether the parser's verdict on deep nesting matches xmllint's at two depths.
std::string Nested(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<a>";
  for (int i = 0; i < depth; ++i) xml += "</a>";
  return xml;
}

// The parser's accept-or-reject verdict must match xmllint's on every case.
TEST(XMLParserTest, WhichTextsParseAgreesWithXmllint) {
  struct Case {
    const char* name;
    std::string xml;
  };
  // Mixes well-formed input with empty, text-only, unbalanced, misencoded, looping, externally
  // referencing and deeply nested documents.
  const Case cases[] = {
      {"well formed", "<a><b/></a>"},
      {"declaration and comment first", "<?xml version='1.0'?><!--x--><a/>"},
      {"empty text", ""},
      {"white space only", "  \n"},
      {"plain text", "hello"},
      {"unclosed element", "<a><b></a>"},
      {"unclosed root", "<a>"},
      {"two roots", "<a/><b/>"},
      {"bad attribute", "<a x=1/>"},
      {"undefined entity", "<a>&nope;</a>"},
      {"invalid UTF-8", "<?xml version='1.0' encoding='UTF-8'?><a>\xFF\xFE</a>"},
      {"truncated UTF-8", "<a>\xE2\x82</a>"},
      {"unknown encoding", "<?xml version='1.0' encoding='X-NONE'?><a/>"},
      {"control character", std::string("<a>\x01</a>")},
      {"entity loop", "<!DOCTYPE a [<!ENTITY x '&y;'><!ENTITY y '&x;'>]><a>&x;</a>"},
      {"external subset by system id", "<!DOCTYPE a SYSTEM 'missing.dtd'><a/>"},
      {"nested 200 deep", Nested(200)},
      {"nested 300 deep", Nested(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = (dir.Path() / "doc.xml").string();
    WriteFileBytes(file, c.xml);
    // Captured before the parser is built, so any message printed while a bad document is rejected
    // is caught and checked empty below.
    testing::internal::CaptureStderr();
    XMLParser parser(c.xml);
    EXPECT_EQ(parser.IsValid(), XmllintAccepts(file));
    // A rejected document gives a null root, and selecting from it returns no nodes rather than
    // failing.
    if (!parser.IsValid()) {
      EXPECT_TRUE(parser.GetRoot().IsNull());
      EXPECT_EQ(parser.GetRoot().Select("//*").GetCount(), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// Random damage to kServers, run through both the parser and xmllint, with the verdicts compared
// copy by copy.
TEST(XMLParserTest, DamagedCopiesParseExactlyWhenXmllintAcceptsThem) {
  // Fixed seed: the same damaged copies on every run.
  std::mt19937 random(20261212);
  const std::string original = kServers;
  TempDir dir;
  const std::string file = (dir.Path() / "damaged.xml").string();
  int parsed = 0;
  testing::internal::CaptureStderr();
  // Sixty rounds, each starting from the intact list.
  for (int round = 0; round < 60; ++round) {
    std::string damaged = original;
    // random() % 3 is 0 to 2, so each copy gets 1 to 3 edits.
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position is taken from the current length, which earlier edits may have changed. An
      // erase past the end only cuts to the end of the string.
      const size_t at = random() % damaged.size();
      switch (random() % 3) {
        case 0:
          damaged[at] = static_cast<char>(1 + random() % 255);  // never NUL
          break;
        case 1:
          damaged.erase(at, 1 + random() % 8);
          break;
        default:
          // Inserts one character that matters to XML syntax at the chosen position.
          damaged.insert(at, 1, "<>&/\"'=!?;"[random() % 9]);
          break;
      }
    }
    // The trace prints the damaged text, so a disagreement can be reproduced.
    SCOPED_TRACE(damaged);
    WriteFileBytes(file, damaged);
    XMLParser parser(damaged);
    // xmllint reads the same damaged bytes from the file just written.
    EXPECT_EQ(parser.IsValid(), XmllintAccepts(file));
    parsed += parser.IsValid() ? 1 : 0;
    // Whatever parsed can be walked.
    XPathResult all = parser.GetRoot().Select("//node() | //@*");
    for (int i = 0; i < all.GetCount(); ++i) all.GetNode(static_cast<uint32_t>(i)).GetText();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The damage is mixed: some copies still parse, most do not.
  EXPECT_GT(parsed, 0);
  EXPECT_LT(parsed, 60);
}

// Shows that input is read only up to the first zero byte.
TEST(XMLParserTest, TextEndsAtFirstNul) {
  // The string holds 17 bytes including an embedded NUL. The parser reads only "<a>x</a>" and
  // never sees the garbage after it.
  XMLParser parser(std::string("<a>x</a>\0<garbage", 17));
  ASSERT_TRUE(parser.IsValid());
  EXPECT_EQ(parser.GetRoot().GetText(), "x");
  // Only "<a>" comes before the zero byte, an element that is never closed, so the document is
  // rejected.
  EXPECT_FALSE(XMLParser(std::string("<a>\0</a>", 8)).IsValid());
  // So UTF-16, whose ASCII characters carry a zero byte, never parses.
  const char utf16[] = "\xFF\xFE<\0r\0/\0>\0";
  // sizeof minus one drops the literal's own terminator. The bytes before the first embedded zero
  // are not a document, so parsing fails.
  EXPECT_FALSE(XMLParser(std::string(utf16, sizeof utf16 - 1)).IsValid());
}

// GetRoot returns the document's first child. For kServers that is the leading comment, not the
// downloadServers element.
TEST(XMLParserTest, RootIsTheFirstChildOfTheDocument) {
  XMLParser parser(kServers);
  const XMLNode root = parser.GetRoot();
  EXPECT_EQ(root.GetType(), kComment);
  // A relative path from the comment finds nothing, because a comment has no children. The
  // absolute path searches the whole document and finds four: the fifth is in the default
  // namespace declared on extra, and so does not match.
  EXPECT_EQ(root.Select("downloadServer").GetCount(), 0);
  EXPECT_EQ(root.Select("//downloadServer").GetCount(), 4);

  XMLParser plain("<servers><s n='1'/><s n='2'/></servers>");
  EXPECT_EQ(plain.GetRoot().GetType(), kElement);
  // Relative to the servers element, s/@n selects both n attributes in document order, so index 1
  // is the second.
  XPathResult relative = plain.GetRoot().Select("s/@n");
  ASSERT_EQ(relative.GetCount(), 2);
  EXPECT_EQ(relative.GetNode(1).GetText(), "2");
  // A node found by one expression is the context of the next.
  EXPECT_EQ(relative.GetNode(0).Select("..").GetNode(0).Select("@n").GetNode(0).GetText(), "1");
}

// Text and comment results count but come back as null nodes. Index checks are bounded by the
// count.
TEST(XMLParserTest, OnlyElementsAndAttributesComeBackAsNodes) {
  XMLParser parser(kServers);
  const XMLNode root = parser.GetRoot();

  // The first downloadServer has two text nodes, split by a comment. The first one under group is
  // empty and contributes none. Both text nodes count, but neither is an element or attribute, so
  // each reads as a null node with empty text that selects nothing.
  XPathResult texts = root.Select("//downloadServer[1]/text()");
  ASSERT_EQ(texts.GetCount(), 2);
  EXPECT_TRUE(texts.GetNode(0).IsNull());
  EXPECT_EQ(texts.GetNode(0).GetText(), "");
  EXPECT_EQ(texts.GetNode(0).Select("//*").GetCount(), 0);

  EXPECT_TRUE(root.Select("//comment()").GetNode(0).IsNull());
  // Index 2 is the third host in document order.
  XMLNode host = root.Select("//downloadServer/@host").GetNode(2);
  EXPECT_EQ(host.GetType(), kAttribute);
  EXPECT_EQ(host.GetText(), "c.example");
  // The third port is written with a character reference and reads back as the expanded value 81.
  EXPECT_EQ(root.Select("//downloadServer/@port").GetNode(2).GetText(), "81");

  XPathResult servers = root.Select("//downloadServer");
  // Four matches means indexes 0 to 3 exist. Index 4 and the largest uint32_t are out of range and
  // give a null node rather than failing.
  EXPECT_FALSE(servers.GetNode(3).IsNull());
  EXPECT_TRUE(servers.GetNode(4).IsNull());
  EXPECT_TRUE(servers.GetNode(0xFFFFFFFFu).IsNull());
  // A default-constructed result is empty and behaves like a result with no matches.
  EXPECT_TRUE(XPathResult().GetNode(0).IsNull());
  EXPECT_EQ(XPathResult().GetCount(), 0);
}

// GetText joins only an element's own text, CDATA and entity content; children's text is left out.
TEST(XMLParserTest, MixedContentJoinsOnlyDirectTextAndEmptyIsEmpty) {
  XMLParser parser("<!--c--><a>x<b>y</b>z&amp;<![CDATA[q]]></a>");
  XMLNode a = parser.GetRoot().Select("//a").GetNode(0);
  // In order: x, then z, the decoded &amp;, and the CDATA content. The y belongs to b and is left
  // out, giving "xz&q".
  EXPECT_EQ(a.GetText(), "xz&q");
  // e and f have no text. g has only an element child, and that child's text does not count as g's
  // own, so all three read empty.
  XMLParser empty("<r><e/><f></f><g><h>deep</h></g></r>");
  for (const char* path : {"//e", "//f", "//g"})
    EXPECT_EQ(empty.GetRoot().Select(path).GetNode(0).GetText(), "") << path;
  // A default XMLNode reads empty and selects nothing, just like a null node from a failed parse.
  EXPECT_EQ(XMLNode().GetText(), "");
  EXPECT_EQ(XMLNode().Select("//*").GetCount(), 0);
}

// Expressions that are not node sets, or that cannot be evaluated, must not return nodes or print
// anything.
TEST(XMLParserTest, NonNodeResultsAndBadExpressionsCountZeroSilently) {
  XMLParser parser(kServers);
  const XMLNode root = parser.GetRoot();
  testing::internal::CaptureStderr();
  // The list covers number, string and boolean results, syntax errors, an empty expression, a
  // prefix k never bound for XPath, and an unknown function.
  for (const char* expression :
       {"count(//downloadServer)", "string(//@host)", "1 = 1", "//downloadServer[", "", "///",
        "//k:item", "foo(", "//*[unknown-function()]"}) {
    SCOPED_TRACE(expression);
    XPathResult result = root.Select(expression);
    EXPECT_EQ(result.GetCount(), 0);
    EXPECT_TRUE(result.GetNode(0).IsNull());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// result and node are declared outside the parser's scope and filled inside it. They are read
// after FreeDocument and after the parser is destroyed, so they must keep what they need on their
// own.
TEST(XMLParserTest, NodesAndResultsOutliveTheirParser) {
  XMLNode node;
  XPathResult result;
  {
    XMLParser parser(kServers);
    result = parser.GetRoot().Select("//downloadServer/@host");
    node = parser.GetRoot().Select("//downloadServer").GetNode(1);
    // Once freed, the parser reports invalid and a null root, like a failed parse.
    parser.FreeDocument();
    EXPECT_FALSE(parser.IsValid());
    EXPECT_TRUE(parser.GetRoot().IsNull());
  }
  EXPECT_EQ(result.GetCount(), 4);
  EXPECT_EQ(result.GetNode(3).GetText(), "d.example");
  // The second server's own text: x, z, the decoded &amp; and the CDATA content, with b's y left
  // out.
  EXPECT_EQ(node.GetText(), "xz&<q>");
  // Copying, then resetting the original, shows the copy keeps its nodes by itself.
  XPathResult copy = result;
  result = XPathResult();
  EXPECT_EQ(copy.GetNode(0).GetText(), "a.example");
  // A kept node still works as the context for a new relative selection.
  EXPECT_EQ(node.Select("b").GetNode(0).GetText(), "y");
}

// A file with known contents is named through entities. Its contents must never appear in the
// parsed text, whether the parse succeeds or fails.
TEST(XMLParserTest, ExternalEntitiesAreNeverRead) {
  TempDir dir;
  const std::string secret = (dir.Path() / "secret.txt").string();
  WriteFileBytes(secret, "SECRET");
  const std::vector<std::string> documents = {
      "<!DOCTYPE r [<!ENTITY s SYSTEM 'file://" + secret + "'>]><r>a&s;b</r>",
      "<!DOCTYPE r [<!ENTITY s SYSTEM '" + secret + "'>]><r>a&s;b</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + secret + "'> %p;]><r>ab</r>",
  };
  for (const std::string& xml : documents) {
    SCOPED_TRACE(xml);
    testing::internal::CaptureStderr();
    XMLParser parser(xml);
    // For a failed parse the node is null and reads empty, so the find check covers both outcomes.
    EXPECT_EQ(parser.GetRoot().Select("//r").GetNode(0).GetText().find("SECRET"),
              std::string::npos);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// Points each document at a local listening socket and checks that no connection ever reaches it.
TEST(XMLParserTest, NoNetworkAccessForDtdsOrEntities) {
  // Binding port 0 on loopback lets the kernel pick a free port. getsockname reads that port back
  // for the URLs.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // The documents cover an external DTD subset, an external general entity, an external parameter
  // entity, and an XInclude element, all aimed at the listener.
  const std::vector<std::string> documents = {
      "<!DOCTYPE r SYSTEM '" + url + "/r.dtd'><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM '" + url + "/e.txt'>]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + url + "/p.dtd'> %p;]><r/>",
      "<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + url + "/i.xml'/></r>",
  };
  // Counts connections and closes them at once, so a parser that did fetch
  // fails the test instead of waiting for an answer.
  std::atomic<bool> stop{false};
  std::atomic<int> connections{0};
  // Polls with a 50 ms timeout, so it notices stop within about that long after it is set.
  std::thread acceptor([&] {
    while (!stop) {
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, 50) == 1) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection >= 0) {
          ++connections;
          close(connection);
        }
      }
    }
  });
  for (const std::string& xml : documents) {
    SCOPED_TRACE(xml);
    XMLParser parser(xml);
    // The first element's text must be empty: no fetched DTD, entity or included content may
    // appear.
    EXPECT_EQ(parser.GetRoot().Select("//*").GetNode(0).GetText(), "");
  }
  stop = true;
  acceptor.join();
  // A connection attempt made while parsing is queued or accepted by now.
  pollfd waiting{listener, POLLIN, 0};
  // With a zero timeout, poll returns 0 only if no connection is waiting in the listen queue after
  // the acceptor has stopped.
  EXPECT_EQ(poll(&waiting, 1, 0), 0);
  EXPECT_EQ(connections, 0);
  close(listener);
}

// Checks that entity expansion cannot be used to exhaust memory and that rejection prints nothing.
TEST(XMLParserTest, EntityBombsFailCleanly) {
  // Exponential nesting: the parser refuses it.
  std::string laughs = "<!DOCTYPE l [<!ENTITY l0 'lol'>";
  // l1 to l9 each reference the previous entity ten times. &l9; would therefore expand to 10^9
  // copies of l0's three letters, about 3e9 bytes.
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  laughs += "]><l>&l9;</l>";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(XMLParser(laughs).IsValid());

  // One large entity referenced many times parses, but would expand to
  // gigabytes: its text comes back empty, and small texts still read.
  std::string quadratic = "<!DOCTYPE r [<!ENTITY e '" + std::string(100000, 'x') + "'>]><r><a>";
  for (int i = 0; i < 100000; ++i) quadratic += "&e;";
  quadratic += "</a><b>fine&e;</b><c>plain</c></r>";
  XMLParser parser(quadratic);
  ASSERT_TRUE(parser.IsValid());
  const XMLNode root = parser.GetRoot();
  // b references the entity once, so its text is "fine" followed by all 100,000 x's: a single
  // expansion is still done.
  EXPECT_EQ(root.Select("//b").GetNode(0).GetText(), "fine" + std::string(100000, 'x'));
  // a's text would be the huge expansion, so it comes back empty.
  EXPECT_EQ(root.Select("//a").GetNode(0).GetText(), "");
  EXPECT_EQ(root.Select("//c").GetNode(0).GetText(), "plain");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
