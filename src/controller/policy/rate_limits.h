// Rate limits per client for the requests that cost the site most: saves, reverts, contact
// posts, diffs and searches, each with a token bucket of its own. The rates are set so that a
// person using the site never meets them, only a script does. A client is an IPv4 address or
// an IPv6 /64, as the trusted proxies name it. The machine itself (a loopback client: a peer on
// loopback that names no other) is the caller's to let through.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "model/site.h"
#include "platform/http/request.h"
#include "platform/token_buckets.h"

namespace controller {

enum class LimitedAction { save, revert, contact, diff, search };

struct RateLimitSettings {
  // An editor saves at most every few seconds for a while; a revert is a save.
  platform::BucketRate save{30, std::chrono::minutes(1), 10};
  platform::BucketRate revert{30, std::chrono::minutes(1), 10};
  // A visitor writes a message or two; a shared address (an office, a school) a few more.
  platform::BucketRate contact{30, std::chrono::hours(1), 10};
  // A reader steps through a page's changes one click at a time.
  platform::BucketRate diff{60, std::chrono::minutes(1), 20};
  // Searches follow typing, each one after a key press at the most.
  platform::BucketRate search{120, std::chrono::minutes(1), 30};
  // Clients remembered for each action: 16,384 take 384 KiB per action, 1.9 MiB in all.
  std::size_t clients = 16384;
};

class RateLimits {
 public:
  using Now = platform::TokenBuckets::Now;

  explicit RateLimits(const RateLimitSettings& settings = {},
                      Now now = &platform::TokenBuckets::Clock::now);

  // Counts action by client: nothing when it may go on, else the seconds to wait before trying
  // again (the Retry-After of a 429).
  std::optional<std::chrono::seconds> check(LimitedAction action,
                                            const platform::BucketKey& client);

  // The bytes the tables hold, whatever the number of clients.
  std::size_t bytes() const;

 private:
  platform::TokenBuckets& bucketsFor(LimitedAction action);

  platform::TokenBuckets saves_, reverts_, contacts_, diffs_, searches_;
};

// The key address (in its usual text form) counts under: the address itself for IPv4, its /64
// for IPv6; nothing when address is none.
std::optional<platform::BucketKey> clientKey(std::string_view address);

// The key of the client behind r, as site's trusted proxies tell it.
std::optional<platform::BucketKey> clientKeyOf(const model::Site& site,
                                               const platform::http::Request& r);

// Counts action by the client behind r (as site's trusted proxies tell it) in limits: nothing
// when it may go on, else the seconds to wait. The machine itself (a client address on
// loopback) is never limited.
std::optional<std::chrono::seconds> limitFor(const model::Site& site, RateLimits& limits,
                                             const platform::http::Request& r,
                                             LimitedAction action);

}  // namespace controller
