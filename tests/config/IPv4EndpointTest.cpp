// Endpoints: sorting and de-duplication, and resolution against getent.
#include "config/IPv4Endpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <set>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

// The default endpoint has a zero address and port and is invalid. A zero address stays invalid
// even with a port set, while a copy keeps both fields of a valid endpoint.
TEST(IPv4EndpointTest, ZeroEndpointIsInvalid) {
  IPv4Endpoint zero;
  EXPECT_EQ(zero.GetAddress(), 0u);
  EXPECT_EQ(zero.GetPort(), 0);
  EXPECT_FALSE(zero.IsValid());
  IPv4Endpoint e(0x7F000001, 0);
  e.SetPort(8080);
  IPv4Endpoint copy = e;
  EXPECT_TRUE(copy.IsValid());
  EXPECT_EQ(copy.GetPort(), 8080);
  EXPECT_TRUE(IPv4Endpoint(0, 80).IsValid() == false);
}

// Sorted by address, then port. An endpoint with port 0 covers every port of its address. Trace of
// the first case: sorted it is A:0, A:80, A:443, B:80, B:80, and only A:0 and one B:80 remain. In
// the second case both ports of A remain.
TEST(IPv4EndpointTest, SortingDropsRepeatsOfTheLastKept) {
  constexpr uint32_t A = 0x0A000001, B = 0x0A000002;
  using V = std::vector<IPv4Endpoint>;
  struct Case {
    V input;
    V expected;
  };
  const Case cases[] = {
      {{{B, 80}, {A, 443}, {A, 0}, {A, 80}, {B, 80}}, {{A, 0}, {B, 80}}},
      {{{A, 443}, {A, 80}}, {{A, 80}, {A, 443}}},
      {{{A, 0}, {A, 0}, {A, 0}}, {{A, 0}}},
      {{{B, 0}, {A, 0}, {B, 7}}, {{A, 0}, {B, 0}}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    V v = c.input;
    SortAndRemoveDuplicates(v);
    EXPECT_EQ(v, c.expected);
  }
}

// Each getent address appears once, with port 0, in ascending order.
TEST(IPv4EndpointTest, LocalhostResolvesToGetentsAddressesEachOnce) {
  const std::set<uint32_t> expected = Kel::Test::GetentIPv4Addresses("localhost");
  ASSERT_FALSE(expected.empty());
  std::vector<IPv4Endpoint> out;
  ResolveEndpoints("localhost", out);
  std::vector<IPv4Endpoint> want;
  for (uint32_t a : expected) want.emplace_back(a, 0);
  EXPECT_EQ(out, want);
}

// A failed lookup leaves the list untouched, not even sorted. A numeric host sorts and
// de-duplicates the list ({3,5} falls under {3,0}) and adds its address with port 0.
TEST(IPv4EndpointTest, UnresolvedHostLeavesTheListAsItWas) {
  std::vector<IPv4Endpoint> out{{9, 1}, {3, 0}, {3, 5}};
  const auto before = out;
  ResolveEndpoints("no-such-host.invalid", out);
  EXPECT_EQ(out, before);
  ResolveEndpoints("10.1.2.3", out);
  EXPECT_EQ(out, (std::vector<IPv4Endpoint>{{3, 0}, {9, 1}, {0x0A010203, 0}}));
}

}  // namespace
