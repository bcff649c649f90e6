/*
 * Checks what a request tells about its client: its address, whether it came over HTTPS, and
 * whether another site caused it. Each case builds a ClientRequest from a peer address and header
 * fields and hands its request to the function under test. The rule running through the address
 * and HTTPS tests is that forwarded headers count only when the peer is loopback or in a given
 * list of trusted ranges; otherwise the peer's own address stands and HTTPS is not assumed. The
 * cross-site test depends on Host, Origin and Sec-Fetch-Site alone, with one fixed peer.
 */
#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A request from peer with the given header fields.
struct ClientRequest {
  ClientRequest(std::string peer, const Fields& fields) {
    // insert keeps repeated names as separate fields, which the case with two X-Forwarded-For
    // fields needs.
    for (const auto& [name, value] : fields) header.insert(name, value);
    request.remoteAddress = std::move(peer);
  }
  // header and body come before request because its initializer uses them. The constructor fills
  // header after request is built, so the tests rely on request seeing this very header and not a
  // copy.
  RequestHeader header;
  StringBodyReader body;
  Request request{.header = header, .path = "/login/", .body = body};
};

}  // namespace

TEST(Client, TheAddressIsThePeersOrWhatALoopbackProxyForwarded) {
  struct Case {
    std::string name, peer;
    Fields fields;
    std::string address;
  };
  const std::vector<Case> cases = {
      {"a peer without a proxy", "192.0.2.7", {}, "192.0.2.7"},
      {"an IPv6 peer", "2001:db8::7", {}, "2001:db8::7"},
      {"a peer's forwarded header is not believed",
       "192.0.2.7",
       {{"X-Forwarded-For", "198.51.100.1"}},
       "192.0.2.7"},
      {"the proxy's last address",
       "127.0.0.1",
       {{"X-Forwarded-For", "10.0.0.1, 198.51.100.1"}},
       "198.51.100.1"},
      {"the last of several fields",
       "127.0.0.1",
       {{"X-Forwarded-For", "10.0.0.1"}, {"X-Forwarded-For", " 198.51.100.2 "}},
       "198.51.100.2"},
      {"any address in 127/8 is loopback",
       "127.8.9.10",
       {{"X-Forwarded-For", "198.51.100.3"}},
       "198.51.100.3"},
      {"IPv6 loopback", "::1", {{"X-Forwarded-For", "2001:db8::9"}}, "2001:db8::9"},
      {"IPv4-mapped forwarded address",
       "::1",
       {{"X-Forwarded-For", "::ffff:198.51.100.4"}},
       "198.51.100.4"},
      {"IPv4-mapped loopback peer",
       "::ffff:127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.5"}},
       "198.51.100.5"},
      {"no forwarded header", "127.0.0.1", {}, "127.0.0.1"},
      {"a forwarded value that is no address",
       "127.0.0.1",
       {{"X-Forwarded-For", "unknown"}},
       "127.0.0.1"},
      {"an empty forwarded value", "127.0.0.1", {{"X-Forwarded-For", ""}}, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    ClientRequest r(c.peer, c.fields);
    EXPECT_EQ(clientAddress(r.request), c.address) << c.name;
  }
}

TEST(Client, HttpsIsBelievedOnlyFromALoopbackProxy) {
  struct Case {
    std::string name, peer;
    Fields fields;
    bool https;
  };
  // As with addresses, the last entry of a list decides: "https, http" means the nearest hop was
  // reached over http. The value is compared without regard to case.
  const std::vector<Case> cases = {
      {"plain", "127.0.0.1", {}, false},
      {"the proxy says https", "127.0.0.1", {{"X-Forwarded-Proto", "https"}}, true},
      {"in capitals, over IPv6 loopback", "::1", {{"X-Forwarded-Proto", "HTTPS"}}, true},
      {"the proxy says http", "127.0.0.1", {{"X-Forwarded-Proto", "http"}}, false},
      {"the last of a list", "127.0.0.1", {{"X-Forwarded-Proto", "https, http"}}, false},
      {"a peer that is no proxy", "192.0.2.7", {{"X-Forwarded-Proto", "https"}}, false},
  };
  for (const auto& c : cases) {
    ClientRequest r(c.peer, c.fields);
    EXPECT_EQ(cameOverHttps(r.request), c.https) << c.name;
  }
}

TEST(Client, TrustedProxiesAreWalkedFromTheRight) {
  // A range without a prefix length stands for that single address.
  const std::vector<IpRange> trusted = {*parseIpRange("10.0.0.0/8"), *parseIpRange("2001:db8::5")};
  struct Case {
    std::string name, peer, forwarded;
    std::string address;
    bool https;
  };
  const std::vector<Case> cases = {
      {"a trusted proxy on another machine", "10.1.1.1", "198.51.100.1", "198.51.100.1", true},
      {"past a chain of trusted proxies", "10.1.1.1", "198.51.100.2, 10.9.9.9, 127.0.0.1",
       "198.51.100.2", true},
      {"what the client wrote itself is not believed", "10.1.1.1", "192.0.2.66, 198.51.100.3",
       "198.51.100.3", true},
      {"an IPv6 proxy named by its address", "2001:db8::5", "198.51.100.4", "198.51.100.4", true},
      {"a peer outside the ranges", "11.0.0.1", "198.51.100.5", "11.0.0.1", false},
      {"an untrusted peer", "192.0.2.7", "198.51.100.6", "192.0.2.7", false},
      {"every hop trusted: the first one", "10.1.1.1", "10.2.2.2, 10.3.3.3", "10.2.2.2", true},
  };
  for (const auto& c : cases) {
    // Each request claims https, so the expected flag shows just whether the peer is trusted.
    ClientRequest r(c.peer, {{"X-Forwarded-For", c.forwarded}, {"X-Forwarded-Proto", "https"}});
    EXPECT_EQ(clientAddress(r.request, trusted), c.address) << c.name;
    EXPECT_EQ(cameOverHttps(r.request, trusted), c.https) << c.name;
    // Without the site's list only loopback speaks for anyone.
    if (!isLoopback(c.peer)) {
      EXPECT_EQ(clientAddress(r.request), c.peer) << c.name;
    }
  }
}

TEST(Client, CrossSiteRequestsAreToldByOriginAndSecFetchSite) {
  struct Case {
    std::string name;
    Fields fields;
    bool crossSite;
  };
  const std::vector<Case> cases = {
      {"neither header", {{"Host", "example.org"}}, false},
      {"same origin", {{"Host", "example.org"}, {"Origin", "https://example.org"}}, false},
      {"host in another case", {{"Host", "Example.ORG"}, {"Origin", "https://example.org"}}, false},
      {"same host and port",
       {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}},
       false},
      {"Host without the proxy's port",
       {{"Host", "localhost"}, {"Origin", "https://localhost:8443"}},
       false},
      {"default port named in Host",
       {{"Host", "example.org:443"}, {"Origin", "https://example.org"}},
       false},
      {"IPv6 host", {{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:8080"}}, false},
      {"same-origin fetch", {{"Host", "example.org"}, {"Sec-Fetch-Site", "same-origin"}}, false},
      {"typed into the address bar", {{"Host", "example.org"}, {"Sec-Fetch-Site", "none"}}, false},
      {"another host", {{"Host", "example.org"}, {"Origin", "https://evil.example"}}, true},
      {"a host that only ends alike",
       {{"Host", "example.org"}, {"Origin", "https://badexample.org"}},
       true},
      {"a subdomain", {{"Host", "example.org"}, {"Origin", "https://www.example.org"}}, true},
      {"another port", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8081"}}, true},
      {"another default port",
       {{"Host", "example.org:443"}, {"Origin", "http://example.org"}},
       true},
      {"an opaque origin", {{"Host", "example.org"}, {"Origin", "null"}}, true},
      {"an origin that is no URL", {{"Host", "example.org"}, {"Origin", "example.org"}}, true},
      {"an origin but no Host", {{"Origin", "https://example.org"}}, true},
      {"cross-site fetch", {{"Host", "example.org"}, {"Sec-Fetch-Site", "cross-site"}}, true},
      {"cross-site fetch with a matching Origin",
       {{"Host", "example.org"},
        {"Origin", "https://example.org"},
        {"Sec-Fetch-Site", "Cross-Site"}},
       true},
  };
  for (const auto& c : cases) {
    ClientRequest r("127.0.0.1", c.fields);
    EXPECT_EQ(isCrossSite(r.request), c.crossSite) << c.name;
  }
}

TEST(Client, LoopbackAddresses) {
  for (std::string address : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(isLoopback(address)) << address;
  for (std::string address : {"", "128.0.0.1", "10.0.0.1", "::", "::2", "localhost", "127.0.0.1x"})
    EXPECT_FALSE(isLoopback(address)) << address;
}

}  // namespace platform::http
