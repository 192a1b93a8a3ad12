// The download-server list and the planet-data fetch: server lists as a table
// of valid and malformed documents (the valid ones read again by Python's
// xml.etree), the list loaded once from the local server or replaced by the
// password server, the server switches, one connection per thread, and
// fetches checked against Python's zlib.crc32 with each injected fault giving
// its failure, abort honoured before and during a transfer.
#include "net/DownloadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "core/Exception.h"
#include "platform/MessageBox.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

namespace DM = Kel::DownloadManager;
using Kel::NetworkException;
using Kel::Test::LocalHttpServer;
using Kel::Test::TempDir;
namespace fs = std::filesystem;

using Kel::Test::RandomBytes;

// CRC-32 by Python's zlib, of a file.
uint32_t ZlibCrc32(const fs::path& file) {
  // The file path goes in as argv[1], and Python 3's zlib.crc32 prints an unsigned decimal that
  // fits uint32_t; stoul throws if the script prints anything else.
  const std::string out =
      Kel::Test::RunPython("import sys, zlib\nprint(zlib.crc32(open(sys.argv[1], 'rb').read()))\n", {file.string()});
  return static_cast<uint32_t>(std::stoul(out));
}

// URLs of the "downloadServer" children of the root, as xml.etree reads them.
std::vector<std::string> EtreeServers(const std::string& xml) {
  // unicode_escape keeps a newline or other control character inside a URL from splitting it
  // across output lines, and "e.text or ''" turns an empty element into an empty URL rather than
  // "None".
  const std::string out = Kel::Test::RunPython(
      "import sys, xml.etree.ElementTree as ET\n"
      "root = ET.fromstring(sys.stdin.buffer.read())\n"
      "for e in root.findall('downloadServer'):\n"
      "    sys.stdout.write((e.text or '').encode('unicode_escape').decode() + '\\n')\n",
      {}, xml);
  return Kel::Test::Split(out, '\n');
}

std::vector<std::string> Urls(const std::vector<DM::DownloadServer>& servers) {
  std::vector<std::string> urls;
  for (const auto& s : servers) urls.push_back(s.url);
  return urls;
}

// SetUp and TearDown reset the download manager and the option store around each test, so the
// cached list and the pool start empty each time.
class DownloadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(files_.Path() / "dynamic_content");
    SetSiteNameForTesting("pro01");
    ReplaceOptionStore(std::make_unique<OptionStore>());
    DM::ResetForTesting();
    // Message boxes are recorded as "caption|text|type" and answered with OK, so tests can check
    // what would have been shown without blocking; the handler in place before is saved and put
    // back in TearDown.
    previousBox_ = Kel::Sys::SetMessageBoxHandler([this](const std::string& text, const std::string& caption,
                                                         uint32_t type) {
      boxes_.push_back(caption + "|" + text + "|" + std::to_string(type));
      return Kel::Sys::kMessageBoxIdOk;
    });
  }
  void TearDown() override {
    DM::ResetForTesting();
    Kel::Sys::SetMessageBoxHandler(previousBox_);
    ReplaceOptionStore(std::make_unique<OptionStore>());
  }

  // The update URL, the download URL and the password.
  void Configure(const std::string& updateUrl, const std::string& downloadUrl, const std::string& password) {
    ApplyOptionOverrides({"web.update.url=" + updateUrl, "web.download.url=" + downloadUrl,
                          "download.password=" + password});
  }

  // Serves `xml` as the server list of an update server at /upd/.
  void ServeList(const std::string& xml) {
    fs::create_directories(files_.Path() / "upd");
    Kel::Test::WriteFileBytes(files_.Path() / "upd" / "download_servers.xml", xml);
  }

  // A content file below dynamic_content; returns its path on disk.
  fs::path AddContent(const std::string& relative, const std::string& bytes) {
    // The relative path may include subdirectories, so its parent directories are created first.
    const fs::path path = files_.Path() / "dynamic_content" / relative;
    fs::create_directories(path.parent_path());
    Kel::Test::WriteFileBytes(path, bytes);
    return path;
  }

  // The server list names the local server itself (with a path that must not
  // be used) as its only download server.
  void UseServerAsMirror(LocalHttpServer& server) {
    // The list's URL has a path of its own; the fetch tests expect content requests at
    // /dynamic_content/... with that path dropped.
    ServeList("<servers><downloadServer>" + server.Url("/mirror/unused/") + "</downloadServer></servers>");
    Configure(server.Url("/upd/"), "http://127.0.0.1:9/", "test");
  }

  // A server, used as the mirror, whose faults come from rules_ (none yet).
  std::unique_ptr<LocalHttpServer> ServeWithRules() {
    // The rules file starts empty, so there are no faults; tests overwrite it while the server
    // runs to switch faults on and off between fetches.
    Kel::Test::WriteFileBytes(rules_, "");
    const std::vector<std::string> flags = {"--rules", rules_.string()};
    auto server = std::make_unique<LocalHttpServer>(files_.Path(), flags);
    UseServerAsMirror(*server);
    return server;
  }

  TempDir registry_;
  Kel::Test::ScopedEnv registryEnv_{"KEL_REGISTRY_DIR", registry_.Str()};
  TempDir rulesDir_;
  const fs::path rules_ = rulesDir_.Path() / "rules";
  TempDir files_;
  std::vector<std::string> boxes_;
  // Handler that was installed before SetUp, put back in TearDown.
  Kel::Sys::MessageBoxHandler previousBox_;
};

// --- The list document -----------------------------------------------------

TEST_F(DownloadManagerTest, ValidListsGiveTheServersXmlEtreeReads) {
  const std::vector<std::string> documents = {
      "<servers><downloadServer>http://a.example/</downloadServer><downloadServer>http://b.example:8080/x"
      "</downloadServer><downloadServer>http://c.example/</downloadServer></servers>",
      // Declaration, comment and processing instruction in front of the root.
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- mirrors -->\n<?note x?>\n<list>\n"
      "  <downloadServer>http://one.example/</downloadServer>\n</list>\n",
      // Entities and CDATA are text; attributes and other elements are not servers.
      "<s><downloadServer id=\"1\">http://a.example/?x=1&amp;y=2</downloadServer><other>http://no/</other>"
      "<downloadServer><![CDATA[http://c.example/]]></downloadServer></s>",
      // Only children of the root count, not deeper ones.
      "<s><group><downloadServer>http://deep.example/</downloadServer></group>"
      "<downloadServer>http://top.example/</downloadServer></s>",
      // A root that names no server.
      "<servers/>",
      // An empty element is a server with an empty URL.
      "<servers><downloadServer/><downloadServer>http://b.example/</downloadServer></servers>",
  };
  // Each valid document must give the same URLs, in the same order, as xml.etree finds among the
  // root's direct downloadServer children.
  for (const std::string& xml : documents) {
    SCOPED_TRACE(xml);
    const auto servers = DM::ParseServerList(xml);
    EXPECT_EQ(Urls(servers), EtreeServers(xml));
    // Servers read from a list carry no user name or password; only the fallback server made from
    // the options has credentials.
    for (const auto& s : servers) {
      EXPECT_EQ(s.userName, "");
      EXPECT_EQ(s.password, "");
    }
  }
}

TEST_F(DownloadManagerTest, MalformedAndHostileListsGiveNoServer) {
  struct Case {
    std::string xml;
    std::vector<std::string> urls;
  };
  // Each case pairs a document with the URLs expected from it; an empty vector means the document
  // yields no server.
  const std::vector<Case> cases = {
      {"", {}},
      {"not xml at all", {}},
      {"<servers><downloadServer>http://a.example/</servers>", {}},
      {"<servers><downloadServer>http://a.example/</downloadServer>", {}},
      {"<a></a><b></b>", {}},
      // An HTML error page is no list.
      {"<html><body><h1>502 Bad Gateway</h1></body></html>", {}},
      // An external entity is never loaded into a URL.
      {"<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><s><downloadServer>&x;</downloadServer></s>",
       {""}},
      // Exponential entity expansion is refused.
      {"<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
       "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
       "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]><s><downloadServer>&g;</downloadServer></s>",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(Urls(DM::ParseServerList(c.xml)), c.urls);
  }
}

// --- Loading the list --------------------------------------------------------

TEST_F(DownloadManagerTest, ListIsFetchedOnceBelowTheUpdateUrl) {
  ServeList("<servers><downloadServer>http://a.example/</downloadServer><downloadServer>http://b.example/"
            "</downloadServer><downloadServer>http://c.example/</downloadServer></servers>");
  LocalHttpServer server(files_.Path());
  Configure(server.Url("/upd/"), "http://127.0.0.1:9/", "");
  const auto servers = DM::GetServers();
  EXPECT_EQ(Urls(servers), (std::vector<std::string>{"http://a.example/", "http://b.example/", "http://c.example/"}));
  // A second call must answer from the list already loaded; the request count below shows it was
  // fetched only once.
  EXPECT_EQ(Urls(DM::GetServers()), Urls(servers));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/upd/download_servers.xml");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(DownloadManagerTest, UnreachableListGivesThePasswordServer) {
  // With no list file the fetch gets a 404, and the server is made from the download URL, the user
  // name "client" and the configured password.
  LocalHttpServer server(files_.Path());  // no /upd/download_servers.xml: 404
  Configure(server.Url("/upd/"), "http://dl.example:8080/files", "secret");
  const auto servers = DM::GetServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].url, "http://dl.example:8080/files");
  EXPECT_EQ(servers[0].userName, "client");
  EXPECT_EQ(servers[0].password, "secret");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(DownloadManagerTest, ListThatNeverEndsGivesThePasswordServer) {
  // Bytes keep coming, far beyond any list of mirrors; the idle time-out
  // never fires, so only the list's own limit ends the fetch.
  LocalHttpServer server(files_.Path(), {"--fault", "/upd/download_servers.xml=endless:200:" + std::to_string(64 << 20)});
  Configure(server.Url("/upd/"), "http://dl.example:8080/files", "secret");
  const auto servers = DM::GetServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].url, "http://dl.example:8080/files");
  EXPECT_EQ(servers[0].userName, "client");
}

TEST_F(DownloadManagerTest, MissingPasswordShowsTheBoxAndStillMakesTheServer) {
  Configure("http://127.0.0.1:9/", "http://dl.example/", "");
  const auto servers = DM::GetServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].userName, "client");
  EXPECT_EQ(servers[0].password, "");
  ASSERT_EQ(boxes_.size(), 1u);
  // The box has caption "Error", the text shown, and type 0.
  EXPECT_EQ(boxes_[0], "Error|No download password set.\nUse 'download.setPassword' to set one.|0");
  // A second call must not show the box again; the count stays at one.
  DM::GetServers();
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(DownloadManagerTest, UpdateUrlThatDoesNotParseGivesThePasswordServer) {
  // An update URL that cannot be parsed gives the same fallback as an unreachable list.
  Configure("not a url", "http://dl.example/", "pw");
  const auto servers = DM::GetServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].url, "http://dl.example/");
}

TEST_F(DownloadManagerTest, ListNamingNoServerIsLoadedOnceAndFailsConnecting) {
  ServeList("<html>maintenance</html>");
  LocalHttpServer server(files_.Path());
  Configure(server.Url("/upd/"), "http://dl.example/", "pw");
  // An HTML page is not a list, so the loaded list is empty, and it stays cached even though it
  // names no server.
  EXPECT_TRUE(DM::GetServers().empty());
  try {
    DM::AcquireConnection();
    FAIL() << "no exception";
  } catch (const NetworkException& e) {
    // With no server to pick, the error reports the configured download URL as its address.
    EXPECT_EQ(e.GetAddress(), "http://dl.example/");
    EXPECT_EQ(e.GetErrorText(), "no download server");
  }
  EXPECT_THROW(DM::FetchContentFile("a.bin", 1, 0, {}), NetworkException);
  // With an empty list there is no next server, so NextServer returns false.
  EXPECT_FALSE(DM::NextServer());
  DM::ResetServer();
  EXPECT_THROW(DM::AcquireConnection(), NetworkException);
  // Neither the failed fetch nor ResetServer loads the list again: the server still saw only the
  // first request.
  EXPECT_EQ(server.Requests().size(), 1u);
}

// --- Server switches and the pool -------------------------------------------

TEST_F(DownloadManagerTest, NextServerWalksTheListAndSelectsModuloItsSize) {
  ServeList("<s><downloadServer>http://a.example/</downloadServer><downloadServer>http://b.example/"
            "</downloadServer><downloadServer>http://c.example/</downloadServer></s>");
  LocalHttpServer server(files_.Path());
  Configure(server.Url("/upd/"), "http://dl.example/", "pw");
  // The list is loaded directly here, before any connection is asked for.
  DM::LoadServers();
  EXPECT_EQ(DM::AcquireConnection()->GetUrl(), "http://a.example/");
  std::vector<std::string> used;
  std::vector<bool> results;
  // Starting from a (index 0): each call moves the index to b (1), then c (2), then 3 % 3 = 0,
  // back to a; only the wrap-around returns false.
  for (int i = 0; i < 3; ++i) {
    results.push_back(DM::NextServer());
    used.push_back(DM::AcquireConnection()->GetUrl());
  }
  EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(used, (std::vector<std::string>{"http://b.example/", "http://c.example/", "http://a.example/"}));
  // ResetServer selects the first server again, so the next step, to b, counts as a move without
  // wrap-around and returns true.
  DM::ResetServer();
  EXPECT_EQ(DM::AcquireConnection()->GetUrl(), "http://a.example/");
  EXPECT_TRUE(DM::NextServer());
}

TEST_F(DownloadManagerTest, OneConnectionPerThreadKeptUntilCleared) {
  ServeList("<s><downloadServer>http://a.example/</downloadServer></s>");
  LocalHttpServer server(files_.Path());
  Configure(server.Url("/upd/"), "http://dl.example/", "pw");
  DM::LoadServers();
  const auto mine = DM::AcquireConnection();
  // The same thread gets the same connection object back for as long as the pool keeps it.
  EXPECT_EQ(DM::AcquireConnection(), mine);
  std::shared_ptr<DM::HttpConnection> other;
  // A second thread gets its own connection, distinct from this thread's.
  std::thread([&other] { other = DM::AcquireConnection(); }).join();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, mine);
  // Clearing only drops the pool's references; `mine` still holds a shared_ptr, so its connection
  // stays valid.
  DM::ClearConnections();
  // The holder keeps its connection; the pool makes a new one.
  EXPECT_EQ(mine->GetUrl(), "http://a.example/");
  EXPECT_NE(DM::AcquireConnection(), mine);
}

TEST_F(DownloadManagerTest, ServerUrlThatDoesNotParseIsANetworkError) {
  ServeList("<s><downloadServer>mirror one</downloadServer><downloadServer></downloadServer></s>");
  LocalHttpServer server(files_.Path());
  Configure(server.Url("/upd/"), "http://dl.example/", "pw");
  DM::LoadServers();
  // Each bad URL is raised as the error's address, even the empty string; NextServer then moves to
  // the next entry for the next round.
  for (const std::string expected : {"mirror one", ""}) {
    try {
      DM::AcquireConnection();
      ADD_FAILURE() << "no exception for " << expected;
    } catch (const NetworkException& e) {
      EXPECT_EQ(e.GetAddress(), expected);
    }
    DM::NextServer();
  }
}

// --- Fetching content -------------------------------------------------------

TEST_F(DownloadManagerTest, ContentPathsAreNormalisedAndEncoded) {
  // Paths are trimmed of spaces, lower-cased and given forward slashes; a run of backslashes
  // becomes a single slash, a leading slash is kept (giving "//lead"), and space, "~" and "%" are
  // percent-encoded as %20, %7E and %25.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b c/d.bin", "/dynamic_content/a/b%20c/d.bin"},
      {"  Planets\\Earth\\\\Tile_7.BIN ", "/dynamic_content/planets/earth/tile_7.bin"},
      {"x~y/100%.dat", "/dynamic_content/x%7Ey/100%25.dat"},
      {"/lead", "/dynamic_content//lead"},
  };
  for (const auto& [relative, path] : cases) EXPECT_EQ(DM::MakeContentPath(relative), path) << relative;
}

TEST_F(DownloadManagerTest, FetchesCheckedFilesOverOneConnection) {
  const std::string bytes = RandomBytes(50000, 1);
  const fs::path first = AddContent("a/b c/d.bin", bytes);
  AddContent("e.bin", "");
  const fs::path third = AddContent("f/g.bin", RandomBytes(9000, 2));
  LocalHttpServer server(files_.Path());
  UseServerAsMirror(server);

  // The total is set well above the 50000 bytes, so GetDone below counts exactly the bytes
  // received.
  auto progress = std::make_shared<Kel::DownloadProgress>();
  progress->SetTotal(1000000);
  const DM::TransferJob job([] { return false; }, progress);
  // The mixed-case, backslashed name must resolve to the same file as "a/b c/d.bin".
  const auto stream = DM::FetchContentFile("A\\B C\\D.bin", 50000, ZlibCrc32(first), job);
  ASSERT_EQ(stream->GetSize(), 50000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize()), bytes);
  EXPECT_EQ(progress->GetDone(), 50000u);
  // An empty file matches size 0 and CRC 0.
  EXPECT_EQ(DM::FetchContentFile("e.bin", 0, 0, {})->GetSize(), 0u);
  EXPECT_EQ(DM::FetchContentFile("f/g.bin", 9000, ZlibCrc32(third), {})->GetSize(), 9000u);

  const auto requests = server.Requests();
  // Request 0 is the list; requests 1 to 3 are the three content fetches, and they share one
  // connection id.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].path, "/dynamic_content/a/b%20c/d.bin");
  EXPECT_EQ(requests[2].path, "/dynamic_content/e.bin");
  EXPECT_EQ(requests[1].conn, requests[2].conn);
  EXPECT_EQ(requests[2].conn, requests[3].conn);
}

TEST_F(DownloadManagerTest, EachFaultGivesItsFailureAndTheConnectionServesOn) {
  const std::string bytes = RandomBytes(20000, 3);
  const fs::path file = AddContent("f.bin", bytes);
  const auto server = ServeWithRules();
  const uint32_t crc = ZlibCrc32(file);
  const std::string path = "/dynamic_content/f.bin";
  // Transport and HTTP-status failures report the full URL, mirror path included, while size and
  // CRC failures report only the content path.
  const std::string full = server->Url("/mirror/unused/") + path;
  struct Case {
    std::string fault;
    std::string address;
    std::string text;  // "" : the transfer's own failure
  };
  // flip:0 and flip:19999 hit the first and the last byte position of the 20000-byte file;
  // extra:100000 sends far more than the size announced.
  const std::vector<Case> cases = {
      {"short:1", path, "size_mismatch"},
      {"extra:1", path, "size_mismatch"},
      {"extra:100000", path, "size_mismatch"},
      {"flip:0", path, "CRC_mismatch"},
      {"flip:19999", path, "CRC_mismatch"},
      {"status:404", full, "Invalid response code: 404"},
      {"status:503", full, "Invalid response code: 503"},
      {"truncate:5000", full, ""},
      {"reset:100", full, ""},
      {"hangup", full, ""},
      {"garbage", full, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Kel::Test::WriteFileBytes(rules_, "/dynamic_content/* " + c.fault + "\n");
    try {
      DM::FetchContentFile("f.bin", 20000, crc, {});
      ADD_FAILURE() << "no exception";
    } catch (const NetworkException& e) {
      EXPECT_EQ(e.GetAddress(), c.address);
      if (c.text.empty()) {
        // Failures with no error text of their own must at least carry a nonzero error code.
        EXPECT_NE(e.GetErrorCode(), 0u);
      } else {
        EXPECT_EQ(e.GetErrorText(), c.text);
      }
    }
    // With the fault removed, the next fetch must succeed, so a failure leaves the manager able to
    // serve on.
    Kel::Test::WriteFileBytes(rules_, "");
    EXPECT_EQ(DM::FetchContentFile("f.bin", 20000, crc, {})->GetSize(), 20000u);
  }
}

TEST_F(DownloadManagerTest, ABreakOnTheKeptConnectionIsFetchedAgainAtOnce) {
  const fs::path file = AddContent("f.bin", RandomBytes(20000, 5));
  const auto server = ServeWithRules();
  const uint32_t crc = ZlibCrc32(file);
  // The "reused:" faults, and trail:7:20, act on a connection kept from an earlier answer;
  // ClearConnections makes each round start on a fresh one.
  for (const char* fault : {"trail:7:20", "reused:truncate:5000", "reused:reset:100", "reused:garbage"}) {
    SCOPED_TRACE(fault);
    Kel::Test::WriteFileBytes(rules_, std::string("/dynamic_content/* ") + fault + "\n");
    DM::ClearConnections();
    auto progress = std::make_shared<Kel::DownloadProgress>();
    progress->SetTotal(1000000);
    const DM::TransferJob job([] { return false; }, progress);
    const size_t before = server->Requests().size();
    for (int i = 0; i < 3; ++i) {
      try {
        EXPECT_EQ(DM::FetchContentFile("f.bin", 20000, crc, job)->GetSize(), 20000u);
      } catch (const NetworkException& e) {
        ADD_FAILURE() << "fetch " << i << ": " << e.GetAddress() << " " << e.GetErrorText();
      }
    }
    // Bytes of a broken answer are not counted twice.
    EXPECT_EQ(progress->GetDone(), 60000u);
    const auto requests = server->Requests();
    std::set<int> connections;
    size_t fetches = 0;
    for (size_t r = before; r < requests.size(); ++r) {
      if (requests[r].path != "/dynamic_content/f.bin") continue;
      ++fetches;
      connections.insert(requests[r].conn);
    }
    // Three successful fetches plus at most two broken attempts give no more than 5 requests for
    // the file.
    EXPECT_LE(fetches, 5u);
    EXPECT_EQ(connections.size(), 3u);  // each fetch but the first ended on a new one
  }
}

TEST_F(DownloadManagerTest, AbortedJobStopsBeforeAndDuringTheTransfer) {
  AddContent("big.bin", RandomBytes(200000, 4));
  AddContent("quiet.bin", "x");
  LocalHttpServer server(files_.Path(), {"--fault", "/dynamic_content/big.bin=drip:4096:20", "--fault",
                                         "/dynamic_content/quiet.bin=stall_before:30"});
  UseServerAsMirror(server);
  DM::LoadServers();
  const std::string base = server.Url("/mirror/unused/");

  // With the flag already raised, the fetch must fail before any content request is sent.
  std::atomic<bool> aborted{true};
  const DM::TransferJob job([&aborted] { return aborted.load(); }, std::make_shared<Kel::DownloadProgress>());
  try {
    DM::FetchContentFile("big.bin", 200000, 0, job);
    ADD_FAILURE() << "no exception";
  } catch (const NetworkException& e) {
    EXPECT_EQ(e.GetAddress(), base + "/dynamic_content/big.bin");
  }
  // Only the list request reached the server, so nothing was sent for big.bin.
  EXPECT_EQ(server.Requests().size(), 1u);  // the list only

  // During the body: the flag rises after the first pieces.
  auto progress = std::make_shared<Kel::DownloadProgress>();
  progress->SetTotal(200000);
  // drip:4096 sends the body in 4096-byte pieces, so the flag rises once 8192 bytes, two pieces,
  // have arrived.
  const DM::TransferJob counting([progress] { return progress->GetDone() >= 8192; }, progress);
  try {
    DM::FetchContentFile("big.bin", 200000, 0, counting);
    ADD_FAILURE() << "no exception";
  } catch (const NetworkException& e) {
    EXPECT_EQ(e.GetAddress(), base + "/dynamic_content/big.bin");
    // The abort must be reported as such, not as a short body failing the size check.
    EXPECT_NE(e.GetErrorText(), "size_mismatch");
  }
  EXPECT_LT(progress->GetDone(), 200000u);

  // While the server stays silent before its headers.
  aborted = false;
  // quiet.bin holds back its headers, so the flag raised 200 ms in must end a fetch that is still
  // waiting for them.
  std::thread raiser([&aborted] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    aborted = true;
  });
  EXPECT_THROW(DM::FetchContentFile("quiet.bin", 1, 0, job), NetworkException);
  raiser.join();
}

TEST_F(DownloadManagerTest, PasswordServerLogsInAsClient) {
  const fs::path file = AddContent("p.bin", RandomBytes(1000, 6));
  // The server itself checks the Basic credentials; no list: 404.
  LocalHttpServer server(files_.Path(), {"--fault", "/dynamic_content/*=auth:client:test"});
  Configure(server.Url("/upd/"), server.Url("/"), "test");
  EXPECT_EQ(DM::FetchContentFile("p.bin", 1000, ZlibCrc32(file), {})->GetSize(), 1000u);
  EXPECT_EQ(server.Requests().back().path, "/dynamic_content/p.bin");

  // Resetting the manager and the options forces the server to be built again from the new, wrong
  // password.
  DM::ResetForTesting();
  ReplaceOptionStore(std::make_unique<OptionStore>());
  Configure(server.Url("/upd/"), server.Url("/"), "wrong");
  try {
    DM::FetchContentFile("p.bin", 1000, ZlibCrc32(file), {});
    ADD_FAILURE() << "no exception";
  } catch (const NetworkException& e) {
    // The server refuses the wrong credentials with 401, which surfaces as an invalid response
    // code.
    EXPECT_EQ(e.GetErrorText(), "Invalid response code: 401");
  }
}

TEST_F(DownloadManagerTest, BodyBeyondTheLimitStopsTheRead) {
  AddContent("huge.bin", std::string(1 << 20, 'h'));
  LocalHttpServer server(files_.Path());
  DM::HttpConnection connection(DM::DownloadServer{server.Url("/"), "", ""});
  // The limit is checked as pieces arrive, so the read stops in the first piece that passes 10000
  // bytes: more than 10000, and at most 10000 + 4096 here.
  const auto capped = connection.Get("/dynamic_content/huge.bin", {}, 10000);
  EXPECT_GT(capped->GetSize(), 10000u);
  EXPECT_LE(capped->GetSize(), 10000u + 4096u);
  // The connection serves on, unbounded.
  EXPECT_EQ(connection.Get("/dynamic_content/huge.bin", {})->GetSize(), 1u << 20);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(DownloadManagerTest, HttpsServerIsSpokenToOverTls) {
  TempDir certs;
  const auto made = Kel::Test::RunProgram(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       (certs.Path() / "k.pem").string(), "-out", (certs.Path() / "c.pem").string(), "-days", "2", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const fs::path file = AddContent("s.bin", RandomBytes(3000, 5));
  LocalHttpServer secure(files_.Path(), {"--tls", (certs.Path() / "c.pem").string(), (certs.Path() / "k.pem").string()});
  LocalHttpServer plain(files_.Path());
  const std::string url = "https://127.0.0.1:" + std::to_string(secure.Port()) + "/";
  // The list is served over plain HTTP, but it names the https server as the only download server.
  ServeList("<s><downloadServer>" + url + "</downloadServer></s>");
  Configure(plain.Url("/upd/"), "http://127.0.0.1:9/", "pw");
  EXPECT_EQ(DM::FetchContentFile("s.bin", 3000, ZlibCrc32(file), {})->GetSize(), 3000u);
  // Exactly one request, the content fetch, reached the TLS server.
  ASSERT_EQ(secure.Requests().size(), 1u);
  EXPECT_EQ(secure.Requests()[0].path, "/dynamic_content/s.bin");
}

}  // namespace
