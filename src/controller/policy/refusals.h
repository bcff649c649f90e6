// Refusals of requests that may not do what they ask, each with its log line, so that a site's
// owner can see in the log who was turned away and why.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "controller/handler.h"
#include "controller/policy/access.h"
#include "controller/policy/rate_limits.h"
#include "model/site.h"

namespace controller {

// Logs that r was turned away from site with status, and why.
void logRefusal(const model::Site& site, const Request& r, int status, std::string_view why);

// The 403 reply when another site made the browser send r (see platform::http::isCrossSite),
// logged; nothing when r came from this site.
std::optional<Response> refuseCrossSite(const model::Site& site, const Request& r);

// The 405 reply with Allow: allow, logged.
Response refuseMethod(const model::Site& site, const Request& r, std::string_view allow);

// The 403 reply with why ("sign in to edit this site"), logged.
Response refuseAccess(const model::Site& site, const Request& r, std::string_view why);

// The checks before a request writes a page (a save or a revert), with the reply of the first
// that fails: 500 when .owner can't be used, 403 cross-site on every site, and on an
// owner-edited site 405 to any method but POST and 403 without the owner's session. Nothing when
// the write may go on.
std::optional<Response> refuseWrite(const model::Site& site, const Request& r, const Access& a);

// Sets Retry-After on reply to wait, and returns it.
Response retryAfter(Response reply, std::chrono::seconds wait);

// The plain 429 reply "429 too many requests" with Retry-After, logged, when the client behind r
// has done action too often of late; nothing when it may go on.
std::optional<Response> refuseIfLimited(const model::Site& site, RateLimits& limits,
                                        const Request& r, LimitedAction action);

}  // namespace controller
