// IPv4 lookups against getent, which asks the same resolver.
#include "platform/HostAddresses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <set>
#include <sstream>

#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

TEST(HostAddressesTest, LocalhostGivesTheAddressesGetentGives) {
  const std::set<uint32_t> expected = Kel::Test::GetentIPv4Addresses("localhost");
  ASSERT_FALSE(expected.empty());
  // The sentinel entry {1, 1} shows that the lookup appends after existing entries instead of
  // clearing the vector.
  std::vector<std::pair<uint32_t, uint16_t>> found{{1, 1}};
  ASSERT_TRUE(LookupIPv4Addresses("localhost", found));
  ASSERT_GT(found.size(), 1u);
  EXPECT_EQ(found[0], (std::pair<uint32_t, uint16_t>{1, 1}));  // appended, not replaced
  std::set<uint32_t> got;
  for (size_t i = 1; i < found.size(); ++i) {
    got.insert(found[i].first);
    // Every appended entry carries port 0; only the address is filled in.
    EXPECT_EQ(found[i].second, 0);
  }
  EXPECT_EQ(got, expected);
}

TEST(HostAddressesTest, NumericAndUnknownHosts) {
  std::vector<std::pair<uint32_t, uint16_t>> found;
  ASSERT_TRUE(LookupIPv4Addresses("10.1.2.3", found));
  ASSERT_FALSE(found.empty());
  // The numeric name is taken as it is, with the first octet in the high byte: 10<<24 | 1<<16 |
  // 2<<8 | 3 gives 0x0A010203.
  for (const auto& entry : found) EXPECT_EQ(entry.first, 0x0A010203u);
  found.clear();
  EXPECT_FALSE(LookupIPv4Addresses("no-such-host.invalid", found));
  // An unknown host returns false, sets last error 12007 and leaves the vector untouched.
  EXPECT_EQ(GetLastError(), 12007u);
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace Kel::Sys
