/*
 * Checks the router connector's datagram scrambling, request building, answer parsing and endpoint
 * choice. Scrambling and request decoding are compared with the Python responder, imported as a
 * module through RunPython so both sides see the same bytes. Answers are built locally by Answer
 * and go through UnscrambleAnswer and then ReadAnswerPayload. Endpoint tests swap in a resolver, a
 * router port and a test clock, and the fixture resets them after each test so the connector's
 * shared endpoint state does not leak into the next.
 */
#include "net/RouterConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "config/ServerEnvironment.h"
#include "core/KelMemoryStream.h"
#include "platform/Clock.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::RouterConnector::VersionInfo;

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Reads two hex digits per byte; an odd trailing digit is dropped because the loop needs a full
  // pair.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  return Kel::Test::ToHex(std::string(bytes.begin(), bytes.end()));
}

// Returns the directory, not a script: the Python snippets put it on sys.path so that `from
// udp_router import ...` resolves.
std::string ServerScript() { return Kel::Test::SourceDir() + "/tools/servers"; }

TEST(RouterScrambleTest, KnownDatagramsAndSelfInverse) {
  struct Case {
    const char* plain;
    const char* wire;
  };
  const Case cases[] = {
      {"000102030405060708090a0baf123b720151455256", "0001020304050607090b090faa143c7a085b4e5e5b"},
      {"000000000000000000000000af123b720151455256", "000000000000000001010101ae133a730050445357"},
      {"112233445566778800000000af123b7201505352560100000002000000030000000400000001",
       "1122334455667788ba7530eb097327a5931d5b912838f4af6a27e09b5612cc8742f9b8732ee8"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = FromHex(c.plain);
    Kel::ScrambleDatagram(bytes.data(), bytes.size());
    EXPECT_EQ(Hex(bytes), c.wire);
    // Scrambling again must give back the plain bytes, so one call serves both to scramble and to
    // unscramble.
    Kel::ScrambleDatagram(bytes.data(), bytes.size());
    EXPECT_EQ(Hex(bytes), c.plain);
  }
}

TEST(RouterScrambleTest, AgreesWithTheResponderOverManyLengths) {
  // The responder's own scrambling, written apart from ours, over random
  // buffers of every length up to a full receive buffer.
  std::string input;
  std::vector<std::vector<uint8_t>> buffers;
  uint32_t seed = 12345;
  // The lengths include 0, the boundaries around 8, 17 and 21 and a full 1500-byte buffer.
  for (size_t length : {0, 1, 7, 8, 9, 17, 18, 21, 38, 255, 256, 1500}) {
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) {
      // A fixed linear congruential step keeps the buffers the same on every run; bits 16-23 of
      // the seed become each byte.
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    input += Hex(bytes) + "\n";
    buffers.push_back(bytes);
  }
  // Bytecode writing is turned off so importing the responder leaves no cache files in the source
  // tree; `[:-1]` drops the empty piece after the final newline.
  const std::string out = Kel::Test::RunPython(
      "import sys\nsys.dont_write_bytecode = True\nsys.path.insert(0, sys.argv[1])\nfrom udp_router import scramble\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(scramble(bytes.fromhex(line)).hex())\n",
      {ServerScript()}, input);
  const std::vector<std::string> lines = Kel::Test::Split(out, '\n');
  ASSERT_EQ(lines.size(), buffers.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    Kel::ScrambleDatagram(buffers[i].data(), buffers[i].size());
    EXPECT_EQ(Hex(buffers[i]), lines[i]) << "length " << buffers[i].size();
  }
}

TEST(RouterRequestTest, RequestsDecodeAsTheRoutersExpect) {
  std::string input;
  std::vector<std::vector<uint8_t>> requests;
  for (int i = 0; i < 20; ++i) {
    requests.push_back(Kel::RouterConnector::RequestVersionContext::BuildRequest());
    // Every built request is 21 bytes long, the same length as the "tag only" answer in the
    // acceptance table.
    ASSERT_EQ(requests.back().size(), 21u);
    input += Hex(requests.back()) + "\n";
  }
  const std::string out = Kel::Test::RunPython(
      "import sys\nsys.dont_write_bytecode = True\nsys.path.insert(0, sys.argv[1])\nfrom udp_router import decode_request\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    d = decode_request(bytes.fromhex(line))\n"
      "    print(d['valid'], d['magic'], d['flag'], d['tag'], *d['words'])\n",
      {ServerScript()}, input);
  const std::vector<std::string> lines = Kel::Test::Split(out, '\n');
  ASSERT_EQ(lines.size(), requests.size());
  std::vector<std::string> keys;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> f = Kel::Test::Split(lines[i], ' ');
    // The seven fields are valid, magic, flag, tag and the three words that the responder reads
    // from bytes 0-11.
    ASSERT_EQ(f.size(), 7u) << lines[i];
    EXPECT_EQ(f[0], "True");
    EXPECT_EQ(f[1], "af123b72");
    EXPECT_EQ(f[2], "1");
    EXPECT_EQ(f[3], "QERV");
    // The random words fit the generator's range, and bytes 0-11 are new each time.
    for (int w = 4; w < 7; ++w) EXPECT_LE(std::stoull(f[w]), 4294967294ull);
    keys.push_back(f[4] + f[5] + f[6]);
  }
  std::sort(keys.begin(), keys.end());
  // Sorting and then std::unique finds any repeated triple of words, so each of the 20 requests
  // must carry new bytes 0-11.
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
}

// An answer as a router builds it, cut or padded to `length` bytes after
// scrambling (the key runs by position, so cutting before or after is alike).
std::vector<uint8_t> Answer(size_t length, uint32_t magic = 0xAF123B72, uint8_t flag = 1,
                            const char* tag = "PSRV") {
  // Plain layout: 8 fixed bytes and 4 zero bytes (0-11), magic big-endian (12-15), the flag byte
  // (16), the tag (17-20), four little-endian 32-bit version parts (21-36) and the maintenance
  // byte (37), 38 bytes in all before resize.
  std::vector<uint8_t> plain = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0};
  for (int i = 3; i >= 0; --i) plain.push_back(static_cast<uint8_t>(magic >> (8 * i)));
  plain.push_back(flag);
  plain.insert(plain.end(), tag, tag + 4);
  for (uint32_t part : {7u, 0u, 65536u, 4294967295u}) {
    for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(part >> (8 * i)));
  }
  plain.push_back(3);  // maintenance
  plain.resize(length, 0);
  Kel::ScrambleDatagram(plain.data(), plain.size());
  return plain;
}

TEST(RouterAnswerTest, AcceptanceTable) {
  // Parts 0, 65536 and 4294967295 check that each little-endian part is read whole, up to the full
  // 32-bit range.
  const Version full(7, 0, 65536, 4294967295u);
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool headerOk;
    bool payloadOk;
    Version version;
    uint8_t maintenance;
    bool streamGood;
  };
  // Rows read as name, datagram, header accepted, payload accepted, expected version, maintenance
  // byte, stream still good; version and maintenance are checked only where the payload is
  // accepted.
  const Case cases[] = {
      {"empty", {}, false, false, {}, 0, true},
      {"header only", Answer(17), false, false, {}, 0, true},
      {"payload under a tag", Answer(20), true, false, {}, 0, false},
      {"wrong magic", Answer(38, 0xAF123B73), false, false, {}, 0, true},
      {"wrong byte 16", Answer(38, 0xAF123B72, 2), false, false, {}, 0, true},
      {"wrong tag", Answer(38, 0xAF123B72, 1, "QERV"), true, false, {}, 0, true},
      {"tag only", Answer(21), true, true, {}, 0, false},
      {"short version", Answer(30), true, true, {}, 0, false},
      {"no maintenance byte", Answer(37), true, true, full, 0, true},
      {"full", Answer(38), true, true, full, 3, true},
      {"padded to a full buffer", Answer(1500), true, true, full, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.datagram;
    // Unscrambles in place and checks the fixed header; in this table only datagrams of 20 or more
    // bytes with the right magic and flag pass.
    const bool headerOk = Kel::RouterConnector::UnscrambleAnswer(bytes.data(), bytes.size());
    EXPECT_EQ(headerOk, c.headerOk);
    if (!headerOk) continue;
    // The payload starts at byte 17, the tag; the subtraction cannot wrap because every row that
    // reaches here has at least 20 bytes.
    KelMemoryStream payload(bytes.data() + 17, static_cast<uint32_t>(bytes.size() - 17));
    VersionInfo info;
    // Starts at a nonzero value so that the later check for 0 shows ReadAnswerPayload itself
    // clears failed on success.
    info.failed = 9;
    EXPECT_EQ(Kel::RouterConnector::ReadAnswerPayload(payload, info), c.payloadOk);
    // A tag that is present but short on version (lengths 21 and 30) is still accepted but leaves
    // the stream not good; 37 bytes read the whole version and leave it good with maintenance 0.
    EXPECT_EQ(payload.IsGood(), c.streamGood);
    if (!c.payloadOk) continue;
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.maintenance, c.maintenance);
    EXPECT_EQ(info.failed, 0);
  }
}

// Endpoint choice runs without sockets: the state belongs to whichever single
// thread drives it, here the test's.
class RouterEndpointTest : public ::testing::Test {
 protected:
  // The fixture clock is already set when SetUp runs, so the first resolution in each test happens
  // at the fixture's start time.
  void SetUp() override { Kel::RouterConnector::ResetEndpointsForTesting(); }
  void TearDown() override {
    // Resolver, router port and endpoint list are shared connector state and are reset here so the
    // next test starts from a fresh resolution.
    Kel::RouterConnector::SetResolverForTesting(nullptr);
    Kel::RouterConnector::SetRouterPortForTesting(0);
    Kel::RouterConnector::ResetEndpointsForTesting();
  }
  Kel::Sys::ScopedTimeSourceForTesting clock_{133000000000000000ull};
};

TEST_F(RouterEndpointTest, RoundRobinOverAShuffledListResolvedEveryHalfHour) {
  const std::vector<IPv4Endpoint> routers = {{0x7F000001, 1001}, {0x7F000001, 1002}, {0x7F000001, 1003}};
  int resolutions = 0;
  Kel::RouterConnector::SetResolverForTesting([&] {
    ++resolutions;
    return routers;
  });
  auto take = [](size_t count) {
    std::vector<IPv4Endpoint> taken;
    for (size_t i = 0; i < count; ++i) taken.push_back(Kel::RouterConnector::NextEndpoint());
    return taken;
  };
  auto ports = [](const std::vector<IPv4Endpoint>& list) {
    std::vector<uint16_t> p;
    for (const auto& e : list) p.push_back(e.GetPort());
    return p;
  };

  // Seven picks from three endpoints: picks 0-2 must form a permutation and picks 3-6 must repeat
  // it, e.g. pick 4 equals pick 1.
  const std::vector<IPv4Endpoint> first = take(7);
  EXPECT_EQ(resolutions, 1);
  std::vector<uint16_t> cycle = ports({first.begin(), first.begin() + 3});
  std::vector<uint16_t> sorted = cycle;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<uint16_t>{1001, 1002, 1003}));
  for (size_t i = 3; i < first.size(); ++i) EXPECT_EQ(first[i].GetPort(), cycle[i % 3]);

  clock_.Advance(std::chrono::minutes(30));
  // A single pick is enough, since any pick would re-resolve once the list counts as stale.
  take(1);
  EXPECT_EQ(resolutions, 1) << "exactly 30 minutes is not yet old";

  // Over many re-resolutions the index restarts at 0 of a new shuffle: the
  // first pick after each varies, and every order is a permutation.
  std::vector<uint16_t> firstPicks;
  for (int round = 0; round < 40; ++round) {
    // 31 minutes makes the list stale on every round, so the first of the three picks re-resolves:
    // 1 initial + 40 rounds gives the 41 checked below.
    clock_.Advance(std::chrono::minutes(31));
    const std::vector<IPv4Endpoint> again = take(3);
    std::vector<uint16_t> p = ports(again);
    std::sort(p.begin(), p.end());
    EXPECT_EQ(p, (std::vector<uint16_t>{1001, 1002, 1003}));
    firstPicks.push_back(again[0].GetPort());
  }
  EXPECT_EQ(resolutions, 41);
  std::sort(firstPicks.begin(), firstPicks.end());
  // More than one distinct first pick shows that each resolution shuffles anew; a fixed order
  // would always start with the same port.
  EXPECT_GT(std::unique(firstPicks.begin(), firstPicks.end()) - firstPicks.begin(), 1);
}

TEST_F(RouterEndpointTest, AClockSetBackResolvesAgain) {
  int resolutions = 0;
  Kel::RouterConnector::SetResolverForTesting([&] {
    ++resolutions;
    return std::vector<IPv4Endpoint>{{0x7F000001, 1001}};
  });
  // The first pick resolves once; moving the clock to before that resolution must make the list
  // count as stale again.
  Kel::RouterConnector::NextEndpoint();
  Kel::Sys::SetTimeSourceForTesting(133000000000000000ull - 36000000000ull);  // an hour earlier
  Kel::RouterConnector::NextEndpoint();
  EXPECT_EQ(resolutions, 2);
}

TEST_F(RouterEndpointTest, NothingResolvedGivesTheZeroEndpointAndResolvesNextTime) {
  int resolutions = 0;
  Kel::RouterConnector::SetResolverForTesting([&] {
    ++resolutions;
    return std::vector<IPv4Endpoint>{};
  });
  // An empty resolution is not kept as a list: each call resolves again and, with nothing to pick,
  // returns an endpoint that is not valid.
  EXPECT_FALSE(Kel::RouterConnector::NextEndpoint().IsValid());
  EXPECT_FALSE(Kel::RouterConnector::NextEndpoint().IsValid());
  EXPECT_EQ(resolutions, 2);
}

TEST_F(RouterEndpointTest, LoginHostAddressesGetTheRouterPort) {
  SetSiteNameForTesting("localhost");
  const IPv4Endpoint product = Kel::RouterConnector::NextEndpoint();
  EXPECT_EQ(product.GetAddress(), 0x7F000001u);
  EXPECT_EQ(product.GetPort(), 30584);

  // Resetting the endpoints drops the cached list, so the 4242 override takes effect on the next
  // pick.
  Kel::RouterConnector::ResetEndpointsForTesting();
  Kel::RouterConnector::SetRouterPortForTesting(4242);
  EXPECT_EQ(Kel::RouterConnector::NextEndpoint().GetPort(), 4242);
  // Restores the site name by hand because the fixture TearDown does not reset it.
  SetSiteNameForTesting("");
}

}  // namespace
