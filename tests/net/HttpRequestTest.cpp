// HTTP requests against the local test server: bodies (sizes, SHA-1 against
// sha1sum of the files, piece sizes), what goes on the wire (the server's
// request log), each injected fault with its error number and exception text,
// the idle time-out, abort, keep-alive on a kept session, and curl as a second
// client on the same server.
#include "net/HttpRequest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Exception.h"
#include "core/KelCryptSHA1.h"
#include "core/KelURI.h"
#include "core/Version.h"
#include "net/HttpSession.h"
#include "platform/HttpConnection.h"
#include "platform/LastError.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::LocalHttpServer;

// Hashes the bytes with KelCryptSHA1 and returns the 20-byte digest as hex, in the same form as
// sha1sum prints it. The size is cast to 32 bits, which the bodies hashed here (at most 700 KiB)
// fit in.
std::string Sha1Hex(const std::string& bytes) {
  KelCryptSHA1 sha;
  sha.Update(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  uint8_t digest[20];
  sha.Final(digest);
  return Kel::Test::ToHex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Runs the external sha1sum program and keeps the first 40 characters of its output, the hex
// digest in front of the file name. This gives a witness for each body that does not go through
// KelCryptSHA1.
std::string Sha1SumOfFile(const std::filesystem::path& file) {
  const Kel::Test::ChildResult r = Kel::Test::RunProgram({"sha1sum", file.string()});
  return r.out.substr(0, 40);
}

using Kel::Test::RandomBytes;

// root_ is declared before server_, so the temporary directory exists before the server is built
// on its path. The server's fault rule makes every path under /secret/ require basic credentials
// player:s3cret. SetUp fills the directory after both members are constructed and before each test
// body runs.
class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sizes 4095, 4096 and 4097 sit on either side of the 4096-byte piece size. The empty and
    // one-byte files cover the smallest bodies, and big.bin is exactly 175 full pieces. drip.bin
    // serves the drip faults, and the name with a space serves the encoding test.
    const std::pair<const char*, size_t> files[] = {
        {"empty.bin", 0},       {"one.bin", 1},          {"page4095.bin", 4095}, {"page4096.bin", 4096},
        {"page4097.bin", 4097}, {"big.bin", 700 * 1024}, {"drip.bin", 6000},     {"with space.txt", 10},
    };
    // Each file gets its own seed, counting up from 1, so the contents come out the same on every
    // run.
    uint32_t seed = 1;
    for (const auto& [name, size] : files) {
      Kel::Test::WriteFileBytes(root_.Path() / name, RandomBytes(size, seed++));
    }
    std::filesystem::create_directories(root_.Path() / "secret");
    Kel::Test::WriteFileBytes(root_.Path() / "secret" / "data.txt", "hidden\n");
  }

  // Builds the KelURI for a path and query on the fixture's server.
  KelURI Url(const std::string& pathAndQuery) const { return KelURI(server_.Url(pathAndQuery), true); }

  Kel::Test::TempDir root_;
  LocalHttpServer server_{root_.Path(), {"--fault", "/secret/*=auth:player:s3cret"}};
};

TEST_F(HttpRequestTest, BodiesArriveWholeInPiecesOfAtMost4096Bytes) {
  for (const char* name : {"empty.bin", "one.bin", "page4095.bin", "page4096.bin", "page4097.bin", "big.bin"}) {
    SCOPED_TRACE(name);
    std::string body;
    std::vector<unsigned int> pieces;
    bool sent = false;
    // The sink returns true to keep reading. Every piece is recorded so that the piece sizes can
    // be checked afterwards.
    const bool ok = HttpGet(
        Url(std::string("/") + name),
        [&](const char* data, unsigned int size) {
          body.append(data, size);
          pieces.push_back(size);
          return true;
        },
        sent, HttpRequestDesc());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(sent);
    const auto file = root_.Path() / name;
    EXPECT_EQ(body.size(), std::filesystem::file_size(file));
    // The hash of the received body must match sha1sum of the file on disk, so no byte was lost,
    // doubled or altered.
    EXPECT_EQ(Sha1Hex(body), Sha1SumOfFile(file));
    // Every piece but the last is full, so a 4096-byte body is one piece.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], 4096u);
    if (!pieces.empty()) {
      EXPECT_GT(pieces.back(), 0u);
    }
    // The piece count is the size divided by 4096, rounded up. The empty file gives 0 pieces and
    // the sink is never called. page4097 gives 2 pieces (4096 and 1), and big.bin gives 716800 /
    // 4096 = 175.
    EXPECT_EQ(pieces.size(), (body.size() + 4095) / 4096);
  }
}

TEST_F(HttpRequestTest, RequestCarriesAgentHeadersInKeyOrderAndNothingUnasked) {
  HttpRequestDesc desc;
  desc.headers = {{"X-Zeta", "last"}, {"Cookie", "session=1"}, {"X-Alpha", "first"}, {"Accept", ""}};
  std::string body;
  bool sent = false;
  ASSERT_TRUE(HttpGetString(Url("/one.bin?k=v&w="), body, sent, desc));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/one.bin?k=v&w=");
  EXPECT_EQ(r.Header("User-Agent"), HttpUserAgent());
  // rfind with position 0 is a prefix test: the agent string must start with "Tallisk/".
  EXPECT_EQ(HttpUserAgent().rfind("Tallisk/", 0), 0u);
  EXPECT_EQ(r.Header("Pragma"), "no-cache");
  EXPECT_EQ(r.Header("Cookie"), "session=1");
  EXPECT_FALSE(r.HasHeader("Accept"));  // an empty value removes the header
  EXPECT_FALSE(r.HasHeader("Expect"));
  EXPECT_FALSE(r.HasHeader("Content-Type"));
  EXPECT_FALSE(r.HasHeader("Authorization"));
  std::vector<std::string> order;
  for (const auto& [name, value] : r.headers) {
    if (name == "Cookie" || name.rfind("X-", 0) == 0) order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Cookie", "X-Alpha", "X-Zeta"}));
}

TEST_F(HttpRequestTest, HeadersThatCouldSplitTheRequestAreRefusedBeforeAnythingIsSent) {
  // Each map holds one bad entry: CR/LF in a value that is not the last entry, CR/LF in a name, an
  // empty name, a colon in a name, and a bare LF. Every entry must be checked before the first
  // byte goes out.
  const std::map<std::string, std::string> bad[] = {
      {{"X-A", "fine"}, {"X-B", "evil\r\nX-Injected: 1"}},  // not the last one
      {{"X-Evil\r\nX-Injected", "1"}},
      {{"", "no name"}},
      {{"X-Colon:", "v"}},
      {{"X-A", "line\nbreak"}, {"X-Z", "fine"}},
  };
  for (const auto& headers : bad) {
    HttpRequestDesc desc;
    desc.headers = headers;
    std::string body;
    // sent starts as true, so the check below proves that the call itself cleared it.
    bool sent = true;
    EXPECT_FALSE(HttpGetString(Url("/one.bin"), body, sent, desc));
    EXPECT_FALSE(sent);
    EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kErrorInvalidParameter);
  }
  // An empty server log proves that none of the refused requests reached the wire.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpRequestTest, PostSendsTheFormBodyAsGivenAndReadsTheAnswer) {
  // The form already carries a percent-encoded byte, and it must go out exactly as given.
  const std::string form = "v=1&tid=UA-1&cid=abc&t=event&ec=Launcher&el=%C3%A9";
  // The response starts as "old" to show that the answer replaces the string rather than being
  // appended to it.
  std::string response = "old";
  bool sent = false;
  ASSERT_TRUE(HttpPostString(Url("/collect"), form, response, HttpRequestDesc(), sent));
  EXPECT_TRUE(sent);
  EXPECT_EQ(response, form);  // the server echoes the body

  HttpRequestDesc typed;
  typed.headers["Content-Type"] = "application/x-www-form-urlencoded";
  const std::string big = RandomBytes(300 * 1024, 7);  // large enough for a 100-continue wait
  ASSERT_TRUE(HttpPostString(Url("/crash"), big, response, typed, sent));
  EXPECT_EQ(response.size(), big.size());
  // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure does not print 300 KiB of random
  // bytes.
  EXPECT_TRUE(response == big);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, form);
  EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(form.size()));
  EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(requests[1].HasHeader("Expect"));
  EXPECT_TRUE(requests[1].body == big);
}

TEST_F(HttpRequestTest, VerbsGoOutByNumberAndAnUnknownNumberIsGet) {
  // An unknown verb number has an empty name. The table below still expects that request to go out
  // as GET.
  EXPECT_STREQ(HttpVerbName(static_cast<HttpVerb>(7)), "");
  const std::pair<HttpVerb, const char*> verbs[] = {
      {HttpVerb::Get, "GET"}, {HttpVerb::Post, "POST"}, {HttpVerb::Delete, "DELETE"},
      {HttpVerb::Put, "PUT"}, {static_cast<HttpVerb>(7), "GET"},
  };
  for (const auto& [verb, name] : verbs) {
    std::string out;
    bool sent = false;
    EXPECT_TRUE(HttpRequest(Url("/one.bin"), "", StringWriterCallback(out), HttpRequestDesc(), sent, verb));
    // back() is the request logged last, which is the one just made.
    EXPECT_EQ(server_.Requests().back().method, name);
  }
}

TEST_F(HttpRequestTest, ServerLogInSendsBasicCredentials) {
  HttpRequestDesc desc;
  desc.userName = "player";
  desc.password = "s3cret";
  std::string body;
  bool sent = false;
  EXPECT_TRUE(HttpGetString(Url("/secret/data.txt"), body, sent, desc));
  EXPECT_EQ(body, "hidden\n");
  // Witness: Python decodes what went out.
  const std::string decoded = Kel::Test::RunPython(
      "import base64,sys; print(base64.b64decode(sys.argv[1].split()[1]).decode(), end='')",
      {server_.Requests().back().Header("Authorization")});
  EXPECT_EQ(decoded, "player:s3cret");

  // With a wrong password the request is still sent. It fails on the server's refusal, and the
  // body holds the refusal page.
  desc.password = "wrong";
  EXPECT_FALSE(HttpGetString(Url("/secret/data.txt"), body, sent, desc));
  EXPECT_TRUE(sent);
  EXPECT_EQ(body, "authorization required\n");
}

// One row per fault. timeoutMs goes into the request description. The HTTP status failures
// (missing file, server error) expect error 0, so they leave no system error behind.
struct FaultCase {
  const char* name;
  const char* target;
  uint32_t timeoutMs;
  bool ok;
  bool sent;
  uint32_t error;  // last error after the call
  const char* text;  // the system text of the error, without its code
};

// Each _fault query is read by the local test server. The two stall rows use a 300 ms time-out and
// expect "The operation timed out". The drip row uses the same 300 ms and must succeed. The flip
// row shows that altered bytes are not detected at this layer.
const FaultCase kFaults[] = {
    {"missing file", "/nothing.bin", 30000, false, true, 0, ""},
    {"server error", "/big.bin?_fault=status:500", 30000, false, true, 0, ""},
    {"body cut short", "/big.bin?_fault=truncate:5000", 30000, false, true, 12030,
     "The connection with the server was terminated abnormally"},
    {"reset mid-body", "/big.bin?_fault=reset:5000", 30000, false, true, 12031,
     "The connection with the server was reset"},
    {"closed without answer", "/one.bin?_fault=hangup", 30000, false, false, 12152,
     "The server returned an invalid or unrecognized response"},
    {"answer is not HTTP", "/one.bin?_fault=garbage", 30000, false, false, 12152,
     "The server returned an invalid or unrecognized response"},
    {"silent before the headers", "/one.bin?_fault=stall_before:10", 300, false, false, 12002,
     "The operation timed out"},
    {"silent in the body", "/big.bin?_fault=stall_after:10:1000", 300, false, true, 12002,
     "The operation timed out"},
    {"slow but steady", "/drip.bin?_fault=drip:500:60", 300, true, true, 0, ""},
    {"redirect followed", "/x?_fault=redirect:/page4097.bin", 30000, true, true, 0, ""},
    {"chunked body", "/big.bin?_fault=chunked", 30000, true, true, 0, ""},
    {"connection close", "/big.bin?_fault=close", 30000, true, true, 0, ""},
    {"wrong bytes are still a transfer", "/big.bin?_fault=flip:100", 30000, true, true, 0, ""},
};

TEST_F(HttpRequestTest, EachInjectedFaultGivesItsErrorNumberAndText) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    HttpRequestDesc desc;
    desc.timeoutMs = c.timeoutMs;
    std::string body;
    // sent starts as the opposite of the expected value, so an equal result proves the call wrote
    // it.
    bool sent = !c.sent;
    const KelURI url = Url(c.target);
    EXPECT_EQ(HttpGetString(url, body, sent, desc), c.ok);
    EXPECT_EQ(sent, c.sent);
    const uint32_t error = Kel::Sys::GetLastError();
    EXPECT_EQ(error, c.error);
    // The exception gets only the URL and an empty text. Its code must still equal the last error,
    // so the constructor reads that error itself.
    const Kel::NetworkException e(url.ToString(), "");
    // The expected text is "<system text> (error code N)", or empty when the error is 0.
    const std::string text = c.error ? std::string(c.text) + " (error code " + std::to_string(c.error) + ")" : "";
    EXPECT_EQ(e.GetErrorCode(), c.error);
    EXPECT_EQ(e.GetErrorText(), text);
    EXPECT_EQ(std::string(e.what()), "NetworkException: " + url.ToString() + " System error: " + text);
  }
}

// The receive time-out counts per read: a sink that takes its time (a slow
// disk) between reads does not make a steady server look silent.
TEST_F(HttpRequestTest, TimeSpentInTheSinkIsNotServerSilence) {
  HttpRequestDesc desc;
  desc.timeoutMs = 250;
  bool sent = false;
  std::string body;
  EXPECT_TRUE(HttpGet(
      Url("/page4097.bin?_fault=drip:4096:350"),
      [&](const char* data, unsigned int size) {
        body.append(data, size);
        // The sleep equals the 250 ms time-out. If time spent in the sink counted as silence, the
        // read after it would time out.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return true;
      },
      sent, desc));
  EXPECT_EQ(body.size(), 4097u);
}

// The server's own rules, which retry and mirror tests build on: a fault for
// the first N requests of a path, and a rules file read again per request.
TEST_F(HttpRequestTest, ServerRulesApplyPerPathAndChangeBetweenRequests) {
  const auto rules = root_.Path() / "rules.txt";
  Kel::Test::WriteFileBytes(rules, "# none yet\n");
  // This second server runs apart from server_. Its first:2 rule answers the first two requests of
  // /one.bin with 503, and it reads the rules file again on each request.
  LocalHttpServer server(root_.Path(), {"--fault", "/one.bin=first:2:status:503", "--rules", rules.string()});
  const KelURI one(server.Url("/one.bin"), true);
  const KelURI other(server.Url("/page4095.bin"), true);
  std::string body;
  bool sent = false;
  std::vector<bool> results;
  for (int i = 0; i < 3; ++i) results.push_back(HttpGetString(one, body, sent));
  // The first two requests fail on the 503, and the third is served normally.
  EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(HttpGetString(other, body, sent));
  // The rules file is rewritten mid-test. The next request sees the new rule without a server
  // restart.
  Kel::Test::WriteFileBytes(rules, "/page*.bin status:404\n");
  EXPECT_FALSE(HttpGetString(other, body, sent));
  EXPECT_EQ(body, "status 404\n");
  // /one.bin does not match /page*.bin and is past its first two requests, so it succeeds.
  EXPECT_TRUE(HttpGetString(one, body, sent));
}

TEST_F(HttpRequestTest, NothingListeningOrNoSuchHostFailsBeforeSending) {
  // A port that was free a moment ago: bound by a helper that exits at once.
  const std::string port = Kel::Test::RunPython(
      "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1], end='')");
  // Names under .invalid are reserved and never resolve, so the second case fails at name lookup.
  const std::pair<std::string, uint32_t> cases[] = {
      {"http://127.0.0.1:" + port + "/x", Kel::Sys::kInternetCannotConnect},
      {"http://no-such-host.invalid/x", Kel::Sys::kInternetNameNotResolved},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    HttpRequestDesc desc;
    desc.timeoutMs = 5000;
    std::string body;
    bool sent = true;
    EXPECT_FALSE(HttpGetString(KelURI(text, true), body, sent, desc));
    EXPECT_FALSE(sent);
    EXPECT_EQ(Kel::Sys::GetLastError(), error);
  }
}

TEST_F(HttpRequestTest, SinkStopsOrThrowsAndTheRequestIsClosed) {
  bool sent = false;
  int calls = 0;
  EXPECT_FALSE(HttpGet(
      Url("/big.bin"), [&](const char*, unsigned int) {
        ++calls;
        return false;
      }, sent, HttpRequestDesc()));
  EXPECT_TRUE(sent);
  EXPECT_EQ(calls, 1);

  // The exception leaves the request; the handles are released on the way
  // (the sanitizer run reports a leak otherwise).
  EXPECT_THROW(HttpGet(
                   Url("/big.bin"), [](const char*, unsigned int) -> bool { throw std::runtime_error("stop"); },
                   sent, HttpRequestDesc()),
               std::runtime_error);

  // A default-constructed sink throws std::bad_function_call when called. The request lets that
  // exception out rather than turning it into a false result.
  HttpBodySink empty;
  EXPECT_THROW(HttpGet(Url("/one.bin"), empty, sent, HttpRequestDesc()), std::bad_function_call);
}

TEST_F(HttpRequestTest, AbortEndsAWaitingRequest) {
  std::atomic<bool> aborted{false};
  // The thread polls the server log for at most 500 × 10 ms = 5 s, then sets the flag whether or
  // not the request arrived.
  std::thread aborter([&] {
    // Wait (bounded) until the server has the request, then abort.
    for (int i = 0; i < 500 && server_.Requests().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    aborted = true;
  });
  // The check is installed for this scope. The request asks it while waiting and stops once it
  // returns true.
  Kel::Sys::ScopedHttpAbortCheck check([&] { return aborted.load(); });
  std::string body;
  bool sent = false;
  // stall_after keeps the server silent after the request was sent, so only the abort can end the
  // wait early.
  EXPECT_FALSE(HttpGetString(Url("/big.bin?_fault=stall_after:20:100"), body, sent));
  aborter.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kInternetOperationCancelled);
  // This is the exception text for the cancelled code left as the last error.
  EXPECT_EQ(Kel::NetworkException("u", "").GetErrorText(), "The operation was canceled (error code 12017)");

  // An abort check that throws takes its exception out of the request.
  Kel::Sys::ScopedHttpAbortCheck throwing([]() -> bool { throw std::runtime_error("aborted"); });
  EXPECT_THROW(HttpGetString(Url("/one.bin?_fault=stall_before:20"), body, sent), std::runtime_error);
}

TEST_F(HttpRequestTest, KeptSessionReusesItsConnectionAndReconnectsAfterClose) {
  HttpSession session;
  ASSERT_TRUE(session.Open());
  ASSERT_TRUE(session.Connect("127.0.0.1", server_.Port(), "", ""));
  // The close fault makes the server drop the connection after page4096. page4097 must therefore
  // open a new connection, which /nothing (a 404) and the last /one.bin then reuse.
  const char* targets[] = {"/one.bin", "/page4096.bin?_fault=close", "/page4097.bin", "/nothing", "/one.bin"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(session.OpenRequest("GET", target, "", ""));
    ASSERT_TRUE(session.Send("", HttpRequestDesc()));
    std::string body;
    EXPECT_TRUE(session.ReadBody(StringWriterCallback(body)));
    // ReadBody succeeds even for the 404. Only IsSuccess tells the missing file apart.
    EXPECT_EQ(session.IsSuccess(), std::string(target) != "/nothing");
  }
  session.Close();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].conn, requests[1].conn);  // kept alive
  EXPECT_NE(requests[1].conn, requests[2].conn);  // the server closed it
  EXPECT_EQ(requests[2].conn, requests[4].conn);
  // After Close the session reports status 0.
  EXPECT_EQ(session.GetStatusCode(), 0u);

  // A broken transfer or a silent server does not spoil the kept session.
  ASSERT_TRUE(session.Open());
  ASSERT_TRUE(session.Connect("127.0.0.1", server_.Port(), "", ""));
  HttpRequestDesc quick;
  quick.timeoutMs = 300;
  // Each broken transfer is followed by a good request on the same session, which must succeed
  // with status 200.
  for (const char* broken : {"/big.bin?_fault=reset:100", "/big.bin?_fault=stall_after:10:100"}) {
    SCOPED_TRACE(broken);
    ASSERT_TRUE(session.OpenRequest("GET", broken, "", ""));
    ASSERT_TRUE(session.Send("", quick));
    std::string body;
    EXPECT_FALSE(session.ReadBody(StringWriterCallback(body)));
    ASSERT_TRUE(session.OpenRequest("GET", "/page4097.bin", "", ""));
    ASSERT_TRUE(session.Send("", quick));
    EXPECT_TRUE(session.ReadBody(StringWriterCallback(body)));
    EXPECT_EQ(session.GetStatusCode(), 200u);
  }
}

// Waits, at most 10 s, until this process's one socket connected to `port`
// has something to read (without reading it). False when there is no such
// socket, or nothing came.
bool WaitForInputFrom(uint16_t port) {
  // Every open descriptor of this process is listed through /proc/self/fd.
  std::vector<int> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat info {};
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // Descriptors that are not sockets are skipped, including the one the directory iteration
    // itself holds.
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    // Only connected IPv4 sockets whose peer port is the server's port are kept. getpeername fails
    // on sockets without a peer.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port) {
      continue;
    }
    sockets.push_back(fd);
  }
  // No match, or more than one, gives false without waiting.
  if (sockets.size() != 1) return false;
  pollfd entry{sockets[0], POLLIN, 0};
  // poll returns 1 once the socket is readable and 0 after the 10 s limit. The pending bytes are
  // left unread.
  return poll(&entry, 1, 10000) == 1;
}

TEST_F(HttpRequestTest, AKeptConnectionWithBytesAfterTheAnswerIsNotReused) {
  HttpSession session;
  std::string body;
  // This overload uses the kept session and also reports the status code.
  auto get = [&](const char* target) {
    body.clear();
    bool sent = false;
    uint32_t status = 0;
    return HttpRequest(session, Url(target), "", StringWriterCallback(body), HttpRequestDesc(), sent, HttpVerb::Get,
                       status);
  };
  // The stray bytes come after the transfer has ended without them.
  ASSERT_TRUE(get("/one.bin?_fault=trail:7:50"));
  // The first request has no kept connection to go over.
  EXPECT_FALSE(session.WentOverKeptConnection());
  // Waits until the stray bytes have reached our socket, so the next request finds them pending.
  // The result is not needed.
  WaitForInputFrom(server_.Port());
  // The connection with pending bytes is dropped. The body comes over a new connection and matches
  // the file exactly.
  EXPECT_TRUE(get("/page4096.bin"));
  EXPECT_EQ(body, Kel::Test::ReadFileBytes(root_.Path() / "page4096.bin"));
  EXPECT_FALSE(session.WentOverKeptConnection());
  // A clean answer keeps its connection, and one asked to go leaves.
  EXPECT_TRUE(get("/page4097.bin"));
  EXPECT_TRUE(session.WentOverKeptConnection());
  // UseNewConnection makes the next request leave the kept connection and open a fresh one.
  session.UseNewConnection();
  EXPECT_TRUE(get("/one.bin"));
  EXPECT_FALSE(session.WentOverKeptConnection());
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // The connection ids in the log show the pattern: new, new, kept, new.
  EXPECT_NE(requests[0].conn, requests[1].conn);
  EXPECT_EQ(requests[1].conn, requests[2].conn);
  EXPECT_NE(requests[2].conn, requests[3].conn);
}

TEST_F(HttpRequestTest, TargetsAreEncodedWhereTheyCannotStandAsWritten) {
  // The name holds #, a space, two non-ASCII bytes, <, " and >. None of these can stand in a
  // request target as written.
  Kel::Test::WriteFileBytes(root_.Path() / "a#b \xc3\xa9<\">.txt", "odd name");
  const std::pair<const char*, const char*> names[] = {
      {"with space.txt", "/with%20space.txt"},
      {"a#b \xc3\xa9<\">.txt", "/a%23b%20%C3%A9%3C%22%3E.txt"},
  };
  for (const auto& [name, target] : names) {
    SCOPED_TRACE(name);
    KelURI url = Url("/");
    // AppendPath encodes the name. The expected targets show %20 for the space, %23 for #, %3C,
    // %22 and %3E for the brackets and quote, and %C3%A9 for the two bytes.
    url.AppendPath(name);
    std::string body;
    bool sent = false;
    EXPECT_TRUE(HttpGetString(url, body, sent));
    EXPECT_EQ(body, Kel::Test::ReadFileBytes(root_.Path() / name));
    EXPECT_EQ(server_.Requests().back().path, target);
  }
}

TEST(HttpSecurityFlagsTest, FlagsFollowTheDescription) {
  struct Case {
    const char* name;
    bool ignoreInvalid;
    bool ignoreRevocation;
    uint32_t current;
    uint32_t expected;
  };
  // By the table, ignoreInvalid adds 0x3000 and ignoreRevocation adds 0x80 to 0x100. The last row
  // shows that bits already present in current are ORed into the result.
  const Case cases[] = {
      {"default", false, true, 0, 0x180},
      {"invalid certificates accepted", true, true, 0, 0x3180},
      {"revocation checked", false, false, 0, 0x100},
      {"both", true, false, 0, 0x3100},
      {"bits already set are kept", false, false, 0x8, 0x108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequestDesc desc;
    desc.ignoreInvalidCertificate = c.ignoreInvalid;
    desc.ignoreRevocation = c.ignoreRevocation;
    EXPECT_EQ(ComputeSecurityFlags(c.current, desc), c.expected);
  }
}

TEST(HttpRequestDescTest, DefaultsAndLibraryVersion) {
  const HttpRequestDesc desc;
  EXPECT_EQ(desc.timeoutMs, 30000u);
  EXPECT_TRUE(desc.ignoreRevocation);
  EXPECT_FALSE(desc.ignoreInvalidCertificate);
  EXPECT_TRUE(desc.headers.empty() && desc.clientCertificate.empty());
  Version version;
  ASSERT_TRUE(GetWinInetVersion(version));
  EXPECT_GE(version, Version(7, 0, 0, 0));
  // The per-server limit set here reads back unchanged from HttpConnection. Setting 0 afterwards
  // must also succeed.
  EXPECT_TRUE(SetMaxConnectionsPerServer(12));
  EXPECT_EQ(Kel::Sys::HttpConnection::GetMaxConnectionsPerServer(), 12u);
  EXPECT_TRUE(SetMaxConnectionsPerServer(0));
}

// curl, a client nobody here wrote, sees the same bytes and the same faults.
TEST_F(HttpRequestTest, CurlAgreesOnBodiesAndFaults) {
  const auto out = root_.Path() / "curl.out";
  for (const char* target : {"/big.bin", "/page4097.bin?_fault=chunked"}) {
    SCOPED_TRACE(target);
    const KelURI url = Url(target);
    std::string ours;
    bool sent = false;
    ASSERT_TRUE(HttpGetString(url, ours, sent));
    // --noproxy "*" sends curl straight to the local server, whatever proxy the environment names.
    const auto r = Kel::Test::RunProgram({"curl", "-sS", "--noproxy", "*", "-o", out.string(), url.ToString()});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Our body and curl's file must hash the same for both the plain and the chunked answer.
    EXPECT_EQ(Sha1Hex(ours), Sha1SumOfFile(out));
  }
  // 18: partial file, 56: receive error, 52: empty reply.
  const std::pair<const char*, int> faults[] = {
      {"/big.bin?_fault=truncate:5000", 18}, {"/big.bin?_fault=reset:5000", 56}, {"/one.bin?_fault=hangup", 52}};
  // Each fault must end curl with the exit code listed above.
  for (const auto& [target, code] : faults) {
    SCOPED_TRACE(target);
    const auto r = Kel::Test::RunProgram({"curl", "-sS", "--noproxy", "*", "-o", out.string(), Url(target).ToString()});
    EXPECT_EQ(r.exitCode, code);
  }
}

}  // namespace

namespace {

TEST(HttpErrorTextTest, EveryCodeTheLayerReportsHasItsText) {
  // Every code this layer can leave as the last error must have a system message. The tests above
  // build exception texts from these messages.
  for (const uint32_t code :
       {Kel::Sys::kInternetTimeout, Kel::Sys::kInternetInvalidUrl, Kel::Sys::kInternetNameNotResolved,
        Kel::Sys::kInternetOperationCancelled, Kel::Sys::kInternetIncorrectHandleState,
        Kel::Sys::kInternetCannotConnect, Kel::Sys::kInternetConnectionAborted, Kel::Sys::kInternetConnectionReset,
        Kel::Sys::kInternetSecCertDateInvalid, Kel::Sys::kInternetSecCertCnInvalid,
        Kel::Sys::kInternetClientAuthCertNeeded, Kel::Sys::kInternetInvalidCa, Kel::Sys::kHttpInvalidServerResponse,
        Kel::Sys::kInternetSecurityChannelError, Kel::Sys::kErrorFileTooLarge}) {
    // The trace labels any failure with the code being checked.
    SCOPED_TRACE(code);
    EXPECT_FALSE(Kel::Sys::GetSystemMessage(code).empty());
  }
}

}  // namespace

namespace {

// A server that never ends its answer: the text stops at its limit and the
// request fails with a code of its own, however many bytes keep coming.
TEST_F(HttpRequestTest, TextsStopAtTheirLimitWhileBytesKeepComing) {
  struct Case {
    const char* name;
    std::string pathAndQuery;
    bool post;
    size_t limit;  // 0: the default one
    bool ok;
  };
  // kMaxTextBodySize plus 5 × 65536, so the endless answer runs well past the default limit.
  const std::string beyondDefault = std::to_string(kMaxTextBodySize + 5 * 65536);
  // A 716800-byte body passes with a limit of 700 × 1024 and fails with one byte less, so a body
  // exactly at the limit is allowed.
  const Case cases[] = {
      {"endless answer, default limit", "/big.bin?_fault=endless:200:" + beyondDefault, false, 0, false},
      {"endless answer, own limit", "/big.bin?_fault=endless", false, 100000, false},
      {"endless error page", "/big.bin?_fault=endless:500", false, 100000, false},
      {"body exactly at the limit", "/big.bin", false, 700 * 1024, true},
      {"body one byte beyond", "/big.bin", false, 700 * 1024 - 1, false},
      {"posted answer beyond", "/echo", true, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    bool sent = false;
    bool ok = false;
    // The posted form is 11 bytes, one more than the limit of 10 in the posted case, so the echoed
    // answer goes over.
    const std::string form(11, 'f');
    if (c.post) {
      // A limit of 0 picks the overload without a limit argument, so the default one is tested.
      ok = c.limit ? HttpPostString(Url(c.pathAndQuery), form, body, HttpRequestDesc(), sent, c.limit)
                   : HttpPostString(Url(c.pathAndQuery), form, body, HttpRequestDesc(), sent);
    } else {
      ok = c.limit ? HttpGetString(Url(c.pathAndQuery), body, sent, HttpRequestDesc(), c.limit)
                   : HttpGetString(Url(c.pathAndQuery), body, sent);
    }
    const uint32_t error = Kel::Sys::GetLastError();
    EXPECT_EQ(ok, c.ok);
    EXPECT_TRUE(sent);
    // Even on failure the text never grows beyond the limit in force.
    EXPECT_LE(body.size(), c.limit ? c.limit : kMaxTextBodySize);
    if (!c.ok) {
      // Going over the limit fails with kErrorFileTooLarge, not with a network error.
      EXPECT_EQ(error, Kel::Sys::kErrorFileTooLarge);
      EXPECT_FALSE(Kel::Sys::GetSystemMessage(error).empty());
    }
  }
}

}  // namespace
