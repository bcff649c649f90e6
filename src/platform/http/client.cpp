/*
 * Judges a request from its peer address and header fields, keeping no state between calls. The
 * address and HTTPS checks first need a loopback peer, then read the last element of a forwarding
 * field; without both they fall back to the peer's address or to false. The cross-site check
 * ignores the peer and compares Origin with Host after splitting each into host and port.
 */
#include "platform/http/client.h"

#include <optional>

#include <boost/asio/ip/address.hpp>

#include "platform/ascii.h"

namespace platform::http {
namespace {

namespace ip = asio::ip;
namespace bhttp = beast::http;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// address as an IP address, an IPv4-mapped IPv6 one as its IPv4 address.
std::optional<ip::address> parseAddress(std::string_view text) {
  boost::system::error_code ec;
  ip::address address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

// The last element of the comma-separated list that the fields called name make together.
std::string_view lastListElement(const RequestHeader& header, std::string_view name) {
  std::string_view last;
  auto [first, end] = header.equal_range(beast::string_view(name.data(), name.size()));
  for (auto it = first; it != end; ++it) {
    std::string_view value(it->value().data(), it->value().size());
    std::size_t comma = value.rfind(',');
    std::string_view element =
        trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
    // A later field overrides an earlier one: "a, b" followed by a second field "c" gives "c".
    if (!element.empty()) last = element;
  }
  return last;
}

std::string_view fieldValue(const RequestHeader& header, std::string_view name) {
  auto it = header.find(beast::string_view(name.data(), name.size()));
  if (it == header.end()) return {};
  return trim(std::string_view(it->value().data(), it->value().size()));
}

struct Authority {
  std::string_view host;
  std::string_view port;  // empty when none is given
};

// host, [v6 host], host:port or [v6 host]:port.
std::optional<Authority> parseAuthority(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t hostEnd;
  if (text.front() == '[') {
    // The brackets stay in the host, so "[::1]:8080" gives "[::1]" and "8080"; a search for ':'
    // would stop inside the address.
    hostEnd = text.find(']');
    if (hostEnd == std::string_view::npos) return std::nullopt;
    ++hostEnd;
  } else {
    hostEnd = text.find(':');
    if (hostEnd == std::string_view::npos) hostEnd = text.size();
  }
  Authority authority{text.substr(0, hostEnd), {}};
  std::string_view rest = text.substr(hostEnd);
  if (!rest.empty()) {
    // After the host comes nothing or a colon with text behind it: "a:" and "[::1]x" are refused.
    // The port isn't checked for digits.
    if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
    authority.port = rest.substr(1);
  }
  if (authority.host.empty() || authority.host == "[]") return std::nullopt;
  return authority;
}

// True when origin ("scheme://host[:port]") names the host (and port, if any) of the Host header.
bool sameHost(std::string_view origin, std::string_view hostHeader) {
  std::size_t schemeEnd = origin.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  std::string scheme = asciiLowerCase(origin.substr(0, schemeEnd));
  auto from = parseAuthority(origin.substr(schemeEnd + 3));
  auto to = parseAuthority(hostHeader);
  if (!from || !to || !asciiEqualFold(from->host, to->host)) return false;
  if (to->port.empty()) return true;
  std::string_view originPort = from->port;
  if (originPort.empty()) originPort = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return originPort == to->port;
}

}  // namespace

bool isLoopback(std::string_view address) {
  auto parsed = parseAddress(address);
  // Text that doesn't parse, such as an empty peer address, is not loopback.
  return parsed && parsed->is_loopback();
}

std::string clientAddress(const Request& r) {
  if (isLoopback(r.remoteAddress)) {
    auto forwarded = parseAddress(lastListElement(r.header, "X-Forwarded-For"));
    if (forwarded) return forwarded->to_string();
  }
  return r.remoteAddress;
}

bool cameOverHttps(const Request& r) {
  return isLoopback(r.remoteAddress) &&
         asciiEqualFold(lastListElement(r.header, "X-Forwarded-Proto"), "https");
}

bool isCrossSite(const Request& r) {
  if (asciiEqualFold(fieldValue(r.header, "Sec-Fetch-Site"), "cross-site")) return true;
  auto [first, last] = r.header.equal_range(bhttp::field::origin);
  for (auto it = first; it != last; ++it) {
    std::string_view origin = trim(std::string_view(it->value().data(), it->value().size()));
    // One mismatching Origin is enough. A missing Host reads as empty, which parseAuthority
    // refuses, so any Origin then counts as cross-site.
    if (!sameHost(origin, fieldValue(r.header, "Host"))) return true;
  }
  return false;
}

}  // namespace platform::http
