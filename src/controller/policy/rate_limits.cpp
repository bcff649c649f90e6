/*
 * Charges a request to its client's token bucket, in a table chosen by the action. limitFor runs
 * the whole path: it finds the client's address, lets loopback through, turns the address into a
 * key and has RateLimits::check take from the table that bucketsFor picks. The tables share no
 * tokens, so a client who has used up its searches can still save.
 */
#include "controller/policy/rate_limits.h"

#include "controller/policy/proxies.h"
#include "platform/http/client.h"
#include "platform/ip_range.h"

namespace controller {

RateLimits::RateLimits(const RateLimitSettings& settings, Now now)
    : saves_(settings.save, settings.clients, now),
      reverts_(settings.revert, settings.clients, now),
      contacts_(settings.contact, settings.clients, now),
      diffs_(settings.diff, settings.clients, now),
      searches_(settings.search, settings.clients, now) {}

std::optional<std::chrono::seconds> RateLimits::check(LimitedAction action,
                                                      const platform::BucketKey& client) {
  // Taking is itself the test, so checking twice for one request would count it twice.
  return bucketsFor(action).take(client);
}

std::size_t RateLimits::bytes() const {
  return saves_.bytes() + reverts_.bytes() + contacts_.bytes() + diffs_.bytes() + searches_.bytes();
}

platform::TokenBuckets& RateLimits::bucketsFor(LimitedAction action) {
  switch (action) {
    case LimitedAction::save:
      return saves_;
    case LimitedAction::revert:
      return reverts_;
    case LimitedAction::contact:
      return contacts_;
    case LimitedAction::diff:
      return diffs_;
    // Leaves the switch instead of returning, so that the last line gives a table on every path,
    // even for a value outside the enum.
    case LimitedAction::search:
      break;
  }
  return searches_;
}

std::optional<platform::BucketKey> clientKey(std::string_view address) {
  auto parsed = platform::parseIpAddress(address);
  if (!parsed) return std::nullopt;
  // Keyed by network, so two IPv6 visitors in one /64 draw on the same bucket.
  return platform::clientNetworkBytes(*parsed);
}

std::optional<platform::BucketKey> clientKeyOf(const model::Site& site,
                                               const platform::http::Request& r) {
  return clientKey(clientAddressOf(site, r));
}

std::optional<std::chrono::seconds> limitFor(const model::Site& site, RateLimits& limits,
                                             const platform::http::Request& r,
                                             LimitedAction action) {
  std::string address = clientAddressOf(site, r);
  // Tested before a key is made, so the machine itself uses no token and no room in the tables.
  if (platform::http::isLoopback(address)) return std::nullopt;
  auto key = clientKey(address);
  if (!key) return std::nullopt;
  return limits.check(action, *key);
}

}  // namespace controller
