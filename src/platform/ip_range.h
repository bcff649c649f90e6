// IP address ranges in CIDR notation, for naming the proxies a site trusts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace platform {

struct IpRange {
  boost::asio::ip::address base;  // with every bit past the prefix cleared
  unsigned prefix = 0;            // bits that count: up to 32 for IPv4, 128 for IPv6

  bool contains(const boost::asio::ip::address& address) const;
};

// An IP address in its usual text form, an IPv4-mapped IPv6 one as its IPv4 address; nothing
// when text is none.
std::optional<boost::asio::ip::address> parseIpAddress(std::string_view text);

// "192.0.2.0/24", "2001:db8::/32", or one address ("192.0.2.7", a range of one); nothing when
// text is none of these.
std::optional<IpRange> parseIpRange(std::string_view text);

// The name under which an address counts as one client: an IPv4 address itself, an IPv6 one as
// its /64 ("2001:db8:1:2::/64"), since one subscriber is commonly given a whole /64.
std::string clientNetwork(const boost::asio::ip::address& address);

// The same as 16 bytes: an IPv4 address in its IPv4-mapped form, an IPv6 /64 with its last 8
// bytes zero (so the two never meet).
std::array<unsigned char, 16> clientNetworkBytes(const boost::asio::ip::address& address);

}  // namespace platform
