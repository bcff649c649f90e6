/*
 * Works out what a request says about its sender. The address and HTTPS questions first test the
 * socket peer against loopback and the caller's ranges, and look at the forwarding headers only
 * when that test passes. The cross-site check leaves the peer aside: it looks at Sec-Fetch-Site,
 * then holds Origin against Host. No state is kept between calls, and the helpers return views
 * into the request's header, which must outlive them.
 */
#include "platform/http/client.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/ascii.h"

namespace platform::http {
namespace {

namespace ip = asio::ip;
namespace bhttp = beast::http;

// The elements of the comma-separated list that the fields called name make together.
std::vector<std::string_view> listElements(const RequestHeader& header, std::string_view name) {
  // Several field lines are read in order as one list, so "a, b" on one line and "c" on the next
  // give a, b, c. Empty elements, as in "a,,b", are dropped.
  std::vector<std::string_view> elements;
  auto [first, end] = header.equal_range(beast::string_view(name.data(), name.size()));
  for (auto it = first; it != end; ++it) {
    std::string_view value(it->value().data(), it->value().size());
    while (!value.empty()) {
      std::size_t comma = value.find(',');
      std::string_view element = trimOptionalWhitespace(value.substr(0, comma));
      if (!element.empty()) elements.push_back(element);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  return elements;
}

// The last element of that list, or nothing.
std::string_view lastListElement(const RequestHeader& header, std::string_view name) {
  auto elements = listElements(header, name);
  return elements.empty() ? std::string_view() : elements.back();
}

// Loopback counts even when trusted is empty; an address that did not parse never does.
bool isTrustedProxy(const std::optional<ip::address>& address, std::span<const IpRange> trusted) {
  if (!address) return false;
  return address->is_loopback() || std::ranges::any_of(trusted, [&](const IpRange& range) {
           return range.contains(*address);
         });
}

std::string_view fieldValue(const RequestHeader& header, std::string_view name) {
  auto it = header.find(beast::string_view(name.data(), name.size()));
  if (it == header.end()) return {};
  return trimOptionalWhitespace(std::string_view(it->value().data(), it->value().size()));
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
    hostEnd = text.find(']');
    if (hostEnd == std::string_view::npos) return std::nullopt;
    ++hostEnd;
  } else {
    // An unbracketed IPv6 address such as "::1" is cut at its first colon, which leaves an empty
    // host and is rejected below.
    hostEnd = text.find(':');
    if (hostEnd == std::string_view::npos) hostEnd = text.size();
  }
  Authority authority{text.substr(0, hostEnd), {}};
  std::string_view rest = text.substr(hostEnd);
  if (!rest.empty()) {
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
  auto parsed = parseIpAddress(address);
  return parsed && parsed->is_loopback();
}

std::string clientAddress(const Request& r, std::span<const IpRange> trusted) {
  auto peer = parseIpAddress(r.remoteAddress);
  if (!isTrustedProxy(peer, trusted)) return r.remoteAddress;
  // Each trusted proxy adds the address it saw; the client is the last one that no trusted
  // proxy added.
  std::string client = r.remoteAddress;
  auto elements = listElements(r.header, "X-Forwarded-For");
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    auto forwarded = parseIpAddress(*it);
    // An element that is no address ends the walk, and the last address accepted stands: the
    // peer's own when there was none.
    if (!forwarded) break;
    client = forwarded->to_string();
    // With "A, B, C" and only C trusted, C is taken, then B, and the walk stops: A is only B's
    // word. When every element is trusted, the leftmost is returned.
    if (!isTrustedProxy(forwarded, trusted)) break;
  }
  return client;
}

bool cameOverHttps(const Request& r, std::span<const IpRange> trusted) {
  // Only the last element decides: "https, http" does not count as HTTPS.
  return isTrustedProxy(parseIpAddress(r.remoteAddress), trusted) &&
         asciiEqualFold(lastListElement(r.header, "X-Forwarded-Proto"), "https");
}

bool isCrossSite(const Request& r) {
  if (asciiEqualFold(fieldValue(r.header, "Sec-Fetch-Site"), "cross-site")) return true;
  auto [first, last] = r.header.equal_range(bhttp::field::origin);
  for (auto it = first; it != last; ++it) {
    std::string_view origin =
        trimOptionalWhitespace(std::string_view(it->value().data(), it->value().size()));
    // One Origin line that doesn't match is enough. "null" has no "://" and a missing Host gives
    // no authority, so both count as cross-site.
    if (!sameHost(origin, fieldValue(r.header, "Host"))) return true;
  }
  return false;
}

}  // namespace platform::http
