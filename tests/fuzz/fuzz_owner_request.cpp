// What an owner-edited site reads from a request: the client's address and scheme, whether it is
// cross-site, the session cookie, and where a login goes on to. The input is lines: the peer's
// address, then header fields ("Name: value"), up to an empty line; what follows is the login's
// "next" value. Properties: the address is the peer's unless a loopback peer forwarded a valid
// one; HTTPS is believed only from loopback; without Origin and Sec-Fetch-Site nothing is
// cross-site, and an Origin naming the Host is not; only a canonical token made for the owner is
// a session; and a "next" taken as local redirects to a path on this site.
#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "controller/auth/session.h"
#include "controller/routes/login.h"
#include "platform/crypto/crypto.h"
#include "platform/http/client.h"
#include "platform/http/cookie.h"
#include "platform/http/reply.h"
#include "property.h"

namespace {

namespace http = platform::http;
namespace bhttp = boost::beast::http;

const model::Owner owner{"$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaA",
                         "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaA\n"};
const controller::Clock::time_point now =
    controller::Clock::time_point(std::chrono::seconds(1'750'000'000));

bool isAddress(const std::string& text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(text, ec);
  return !ec;
}

bool isPlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  return true;
}

// The token as makeSessionToken writes it for its expiry.
bool isCanonical(std::string_view token) {
  std::int64_t expiry = 0;
  std::size_t dot = token.find('.');
  auto [end, ec] = std::from_chars(token.data(), token.data() + dot, expiry);
  if (ec != std::errc() || end != token.data() + dot) return false;
  return controller::makeSessionToken(
             owner, controller::Clock::time_point(std::chrono::seconds(expiry))) == token;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = !platform::crypto::initialize();
  fuzz::require(ready, "libsodium starts");
  fuzz::Input input(data, size);
  http::RequestHeader header;
  http::StringBodyReader body;
  http::Request r{.header = header,
                  .path = "/login/",
                  .remoteAddress = std::string(input.line()),
                  .body = body};
  for (std::string_view line = input.line(); !line.empty(); line = input.line()) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string name(line.substr(0, colon)), value(line.substr(colon + 1));
    if (value.find('\r') != std::string::npos) continue;
    header.insert(name, value);
  }
  std::string next(input.rest());

  std::string address = http::clientAddress(r);
  fuzz::require(
      address == r.remoteAddress || (http::isLoopback(r.remoteAddress) && isAddress(address)),
      "the address is the peer's unless a loopback peer forwarded one");
  fuzz::require(!http::cameOverHttps(r) || http::isLoopback(r.remoteAddress),
                "HTTPS is believed only from a loopback peer");

  bool crossSite = http::isCrossSite(r);
  if (header.count(bhttp::field::origin) == 0 && header.count("Sec-Fetch-Site") == 0)
    fuzz::require(!crossSite, "without Origin and Sec-Fetch-Site nothing is cross-site");
  auto host = header.find(bhttp::field::host);
  if (host != header.end() && header.count("Sec-Fetch-Site") == 0 &&
      isPlainHost(std::string_view(host->value().data(), host->value().size()))) {
    http::RequestHeader same = header;
    same.erase(bhttp::field::origin);
    same.set(bhttp::field::origin, "https://" + std::string(host->value()));
    http::Request sameOrigin{.header = same, .remoteAddress = r.remoteAddress, .body = body};
    fuzz::require(!http::isCrossSite(sameOrigin), "an Origin naming the Host is not cross-site");
  }

  for (std::string_view token : http::cookieValues(header, controller::sessionCookieName)) {
    if (controller::isValidSessionToken(token, owner, now))
      fuzz::require(isCanonical(token), "only a token made for the owner is a session");
  }

  if (controller::isLocalPath(next)) {
    http::Request login{.header = header, .path = "/login/", .body = body};
    http::Response res = http::redirect(login, next, 302);
    auto location = res.header.find(bhttp::field::location);
    fuzz::require(location != res.header.end(), "a redirect names its target");
    std::string_view target(location->value().data(), location->value().size());
    fuzz::require(
        target.starts_with('/') && !target.starts_with("//") && !target.starts_with("/\\"),
        "a local next redirects to a path on this site");
    for (char c : target)
      fuzz::require(static_cast<unsigned char>(c) > 0x20 && c != 0x7f,
                    "the target holds no control characters or spaces");
  }
  return 0;
}
