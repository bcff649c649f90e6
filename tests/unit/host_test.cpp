/*
 * Table tests for splitting a Host value into a host and an optional port, and for two functions
 * that give only a name or a link target. Each table pairs an input text with its expected result,
 * and a failed check prints the input. Several inputs recur across the tables, so a text can be
 * followed from its parse result to hostName and hostOrLocal. There a value that doesn't parse
 * becomes an empty name, or localhost with the given port.
 */
#include "platform/http/host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::http {

TEST(Host, ANameOrAnAddressWithAnOptionalPort) {
  struct Case {
    std::string text;
    std::optional<std::string> host, port;  // nothing: not a Host value
  };
  const std::string label63(63, 'a');
  // Three labels of 63 bytes, one of 61 and three dots make 253 bytes, the longest name accepted
  // here. Four labels of 63 make 255 and are refused below.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // An accepted host comes back in lower case and without its final dot, and an IPv6 address keeps
  // its brackets. A missing port is an empty string, while a colon with no digits after it refuses
  // the whole value.
  const std::vector<Case> cases = {
      {"example.org", "example.org", ""},
      {"Example.ORG:8080", "example.org", "8080"},
      {"example.org.", "example.org", ""},
      {"localhost:1", "localhost", "1"},
      {"a-b.example:65535", "a-b.example", "65535"},
      {"127.0.0.1:8080", "127.0.0.1", "8080"},
      {"[::1]", "[::1]", ""},
      {"[2001:DB8::7]:443", "[2001:db8::7]", "443"},
      {"[::ffff:192.0.2.7]:80", "[::ffff:192.0.2.7]", "80"},
      {label63 + ".example", label63 + ".example", ""},
      {longest, longest, ""},
      // Not one.
      {"", {}, {}},
      {":8080", {}, {}},
      {"example.org:", {}, {}},
      {"example.org:0", {}, {}},
      {"example.org:65536", {}, {}},
      {"example.org:+80", {}, {}},
      {"example.org:http", {}, {}},
      {"example.org:80:80", {}, {}},
      {"example.org:80 ", {}, {}},
      {"ex ample.org", {}, {}},
      {" example.org", {}, {}},
      {"a..b", {}, {}},
      {".", {}, {}},
      {"-a.example", {}, {}},
      {"a-.example", {}, {}},
      {"under_score.example", {}, {}},
      {"<script>", {}, {}},
      {"a<b.example", {}, {}},
      {"example.org/x", {}, {}},
      {"user@example.org", {}, {}},
      {"caf\xc3\xa9.example", {}, {}},
      {"\xff\xfe", {}, {}},
      {std::string("nul\0.example", 12), {}, {}},
      {std::string(64, 'a') + ".example", {}, {}},
      {label63 + "." + label63 + "." + label63 + "." + label63, {}, {}},  // 255 bytes
      {"::1", {}, {}},
      {"[::1", {}, {}},
      {"[::1]x", {}, {}},
      {"[::1]:", {}, {}},
      {"[]", {}, {}},
      {"[example.org]", {}, {}},
      {"[192.0.2.7]", {}, {}},
      {"[fe80::1%eth0]", {}, {}},
      {"[v1.fe]", {}, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parseHost(c.text);
    // Stops at the first text accepted or refused wrongly, so the values below are compared only
    // when both sides have them.
    ASSERT_EQ(parsed.has_value(), c.host.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
}

TEST(Host, TheNameIsAHostNameOnly) {
  // An empty name stands both for a malformed value and for a well-formed IPv6 address, so a
  // caller can't tell these apart. An IPv4 address is returned as a name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.org", "example.org"},
      {"Example.ORG:8080", "example.org"},
      {"example.org.", "example.org"},
      {"127.0.0.1:8080", "127.0.0.1"},
      {"", ""},
      {"[::1]:8080", ""},
      {"a..b", ""},
      {"-a.example", ""},
      {"ex ample.org", ""},
      {"example.org:http", ""},
      {"caf\xc3\xa9.example", ""},
      {std::string(64, 'a') + ".example", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(hostName(text), name) << text;
}

TEST(Host, LinksNameTheServerByAValidHostOrByLocalhostAndItsPort) {
  // The 8080 passed in appears only in the fallback: a valid host without a port gets none added.
  // A bad port drops the whole value, so example.org:99999 doesn't keep its name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Example.org", "example.org"},
      {"example.org:8443", "example.org:8443"},
      {"[::1]:8080", "[::1]:8080"},
      {"", "localhost:8080"},
      {"\xff", "localhost:8080"},
      {"a\"><x", "localhost:8080"},
      {"example.org:99999", "localhost:8080"},
  };
  for (const auto& [text, host] : cases) EXPECT_EQ(hostOrLocal(text, 8080), host) << text;
}

}  // namespace platform::http
