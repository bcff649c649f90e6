/*
 * Table tests for address ranges: text is parsed into a range and an address, and the range is
 * asked whether it contains the address. Refused texts and the network name that stands for a
 * client are checked apart from that.
 */
#include "platform/ip_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {

TEST(IpRange, RangesContainTheAddressesTheyName) {
  struct Case {
    std::string range, address;
    bool contains;
  };
  const std::vector<Case> cases = {
      {"192.0.2.0/24", "192.0.2.255", true},
      {"192.0.2.0/24", "192.0.3.0", false},
      {"192.0.2.77/24", "192.0.2.1", true},  // host bits past the prefix don't count
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:db8::/32", "192.0.2.7", false},  // another family is never inside
      {"192.0.2.0/24", "::ffff:192.0.2.9", true},
      {"10.1.2.3/31", "10.1.2.2", true},
  };
  for (const auto& c : cases) {
    auto range = parseIpRange(c.range);
    auto address = parseIpAddress(c.address);
    ASSERT_TRUE(range && address) << c.range << " " << c.address;
    EXPECT_EQ(range->contains(*address), c.contains) << c.range << " " << c.address;
  }
}

TEST(IpRange, TextThatIsNoRangeIsRefused) {
  // The prefix must be plain digits to the end of the text and fit the family: at most 32 for IPv4
  // and 128 for IPv6.
  for (std::string text :
       {"", "/24", "192.0.2.0/", "192.0.2.0/33", "2001:db8::/129", "192.0.2.0/-1", "192.0.2.0/ 24",
        "192.0.2.0/24/8", "example.org", "192.0.2.0/2x", "192.0.2.0/0024x"})
    EXPECT_FALSE(parseIpRange(text)) << text;
}

TEST(IpRange, AnIpv6ClientCountsAsItsSlash64) {
  EXPECT_EQ(clientNetwork(*parseIpAddress("192.0.2.7")), "192.0.2.7");
  // Only the first four groups, 64 bits, are kept, so this address and the next give the same
  // network.
  EXPECT_EQ(clientNetwork(*parseIpAddress("2001:db8:1:2:aaaa::1")), "2001:db8:1:2::/64");
  EXPECT_EQ(clientNetwork(*parseIpAddress("2001:db8:1:2:bbbb::9")), "2001:db8:1:2::/64");
  EXPECT_EQ(clientNetwork(*parseIpAddress("::ffff:192.0.2.7")), "192.0.2.7");
}

}  // namespace platform
