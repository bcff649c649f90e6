// Host header values: a host name, an IPv4 address or an IPv6 one in brackets, and maybe a
// port. Whatever a client sends there ends up in links and mail, so only these forms are taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

struct HostAndPort {
  std::string host;  // lower case, without a final dot; an IPv6 address in its brackets
  std::string port;  // its digits, "" when none is given
};

// text's host and port when it is a host name (labels of ASCII letters, digits and inner
// hyphens, at most 63 bytes each, joined by dots, 253 bytes in all, maybe with a final dot), an
// IPv4 address or an IPv6 address in brackets, maybe followed by ":" and a port from 1 to 65535;
// nothing for anything else.
std::optional<HostAndPort> parseHost(std::string_view text);

// The host name in text (a Host value), lower case, or "" when it has none: an IPv6 address is
// no name.
std::string hostName(std::string_view text);

// "host" or "host:port" to name this server by in links: text's when it is a valid Host
// value, else "localhost:" and ownPort.
std::string hostOrLocal(std::string_view text, unsigned short ownPort);

}  // namespace platform::http
