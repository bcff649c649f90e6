/*
 * Turns the text of a Host value into a checked host and port, or nothing. parseHost first finds
 * the colon that starts the port, then checks the port, then the host as a bracketed IPv6 address
 * or as dotted labels; an IPv4 address passes as labels made of digits. hostName and hostOrLocal
 * both build on it and differ in what they return when it finds nothing.
 */
#include "platform/http/host.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address_v6.hpp>

#include "platform/ascii.h"

namespace platform::http {
namespace {

bool isLabel(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::ranges::all_of(label, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-';
         });
}

bool isHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  // Each round checks one label, and an empty one fails, so "a..b" and a leading dot are refused.
  for (std::size_t start = 0;;) {
    std::size_t dot = name.find('.', start);
    if (!isLabel(name.substr(start, dot == name.npos ? dot : dot - start))) return false;
    if (dot == name.npos) return true;
    start = dot + 1;
  }
}

// An IPv6 address as a URL carries it, without a zone (no browser sends one).
bool isIpv6Literal(std::string_view bracketed) {
  if (bracketed.size() < 3 || bracketed.front() != '[' || bracketed.back() != ']') return false;
  std::string_view address = bracketed.substr(1, bracketed.size() - 2);
  if (address.find('%') != address.npos) return false;
  boost::system::error_code ec;
  static_cast<void>(boost::asio::ip::make_address_v6(std::string(address), ec));
  return !ec;
}

// The end check refuses "80x", and from_chars reports an error for empty text or a sign. Leading
// zeros pass within five digits, so "00080" is accepted.
bool isPort(std::string_view digits) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return digits.size() <= 5 && ec == std::errc() && end == digits.data() + digits.size() &&
         port >= 1 && port <= 65535;
}

}  // namespace

std::optional<HostAndPort> parseHost(std::string_view text) {
  // The port follows the last colon after the brackets, if any.
  std::size_t hostEnd = text.starts_with('[') ? text.find(']') : 0;
  if (hostEnd == text.npos) return std::nullopt;
  // The search starts at the "]", which skips the colons of the address: "[::1]:80" splits at
  // index 5. Text between the bracket and the colon stays in host and fails the literal check.
  std::size_t colon = text.find(':', hostEnd);
  std::string_view host = text.substr(0, colon);
  std::string_view port = colon == text.npos ? std::string_view() : text.substr(colon + 1);
  // Tests colon rather than port, so that "a:" is refused instead of passing as a host without a
  // port.
  if (colon != text.npos && !isPort(port)) return std::nullopt;
  if (host.starts_with('[')) {
    if (!isIpv6Literal(host)) return std::nullopt;
  } else {
    // Only one dot goes, before the length check; "a.." still ends in an empty label and is
    // refused.
    if (host.ends_with('.')) host.remove_suffix(1);
    if (!isHostName(host)) return std::nullopt;
  }
  return HostAndPort{asciiLowerCase(host), std::string(port)};
}

std::string hostName(std::string_view text) {
  auto parsed = parseHost(text);
  if (!parsed || parsed->host.starts_with('[')) return "";
  return std::move(parsed->host);
}

std::string hostOrLocal(std::string_view text, unsigned short ownPort) {
  auto parsed = parseHost(text);
  if (!parsed) return "localhost:" + std::to_string(ownPort);
  return parsed->port.empty() ? parsed->host : parsed->host + ":" + parsed->port;
}

}  // namespace platform::http
