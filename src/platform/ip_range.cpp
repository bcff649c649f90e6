/*
 * Parses IP addresses and CIDR ranges, tests membership, and reduces a client's address to the
 * network it counts under. parseIpRange clears the host bits of a base through masked, so contains
 * can mask a candidate the same way and compare for equality. Only parseIpAddress turns an
 * IPv4-mapped address into IPv4; one given to contains unconverted matches no IPv4 range.
 */
#include "platform/ip_range.h"

#include <charconv>

namespace platform {
namespace {

namespace ip = boost::asio::ip;

// address with every bit past prefix cleared.
ip::address masked(const ip::address& address, unsigned prefix) {
  if (address.is_v4()) {
    auto bits = address.to_v4().to_uint();
    // A 32-bit shift by 32 is undefined, so prefix 0 is handled apart. For 24, (1 << 8) - 1 is
    // 0xFF, and its complement keeps the top 24 bits.
    if (prefix < 32) bits &= prefix == 0 ? 0 : ~((1u << (32 - prefix)) - 1);
    return ip::address_v4(bits);
  }
  ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
  for (unsigned i = 0; i < bytes.size(); ++i) {
    unsigned kept = prefix > i * 8 ? prefix - i * 8 : 0;
    // With prefix 20, byte 2 keeps 4 bits: the low byte of 0xFF00 >> 4 is 0xF0. Later bytes keep
    // none and become 0.
    if (kept < 8) bytes[i] &= static_cast<unsigned char>(0xFF00u >> kept);
  }
  return ip::address_v6(bytes);
}

}  // namespace

bool IpRange::contains(const ip::address& address) const {
  if (address.is_v4() != base.is_v4()) return false;
  return masked(address, prefix) == base;
}

std::optional<ip::address> parseIpAddress(std::string_view text) {
  boost::system::error_code ec;
  ip::address address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

std::optional<IpRange> parseIpRange(std::string_view text) {
  std::size_t slash = text.find('/');
  auto address = parseIpAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  const unsigned width = address->is_v4() ? 32 : 128;
  unsigned prefix = width;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // from_chars stops at the first non-digit, so "24x" is caught by end falling short.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        prefix > width)
      return std::nullopt;
  }
  return IpRange{masked(*address, prefix), prefix};
}

std::string clientNetwork(const ip::address& address) {
  if (address.is_v4()) return address.to_string();
  return masked(address, 64).to_string() + "/64";
}

std::array<unsigned char, 16> clientNetworkBytes(const ip::address& address) {
  if (address.is_v4()) return ip::make_address_v6(ip::v4_mapped, address.to_v4()).to_bytes();
  return masked(address, 64).to_v6().to_bytes();
}

}  // namespace platform
