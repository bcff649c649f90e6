/*
 * Builds the replies for requests that are turned away, and leaves sending them to the caller.
 * Functions that return an optional are checks: a Response means stop and return it, nothing means
 * go on. refuseWrite strings several of them together, and refuseIfLimited turns the wait from
 * limitFor into a 429.
 */
#include "controller/policy/refusals.h"

#include <string>

#include "controller/policy/proxies.h"
#include "controller/render/render.h"
#include "platform/http/client.h"
#include "platform/http/reply.h"
#include "platform/log.h"

namespace controller {
namespace {

namespace http = platform::http;
namespace bhttp = boost::beast::http;

}  // namespace

void logRefusal(const model::Site& site, const Request& r, int status, std::string_view why) {
  std::string method(bhttp::to_string(r.method()));
  platform::log::print(std::to_string(status) + " " + method + " " + r.path + " from " +
                       clientAddressOf(site, r) + ": " + std::string(why));
}

std::optional<Response> refuseCrossSite(const model::Site& site, const Request& r) {
  if (!http::isCrossSite(r)) return std::nullopt;
  logRefusal(site, r, 403, "cross-site request refused");
  return http::error("403 cross-site request refused", 403);
}

Response refuseMethod(const model::Site& site, const Request& r, std::string_view allow) {
  logRefusal(site, r, 405, "method not allowed");
  // HTTP asks for an Allow header on a 405, so it is made first and moved into the reply.
  http::Fields header;
  header.set(bhttp::field::allow, allow);
  return http::error("405 method not allowed", 405, std::move(header));
}

Response refuseAccess(const model::Site& site, const Request& r, std::string_view why) {
  logRefusal(site, r, 403, why);
  return http::error("403 " + std::string(why), 403);
}

std::optional<Response> refuseWrite(const model::Site& site, const Request& r, const Access& a) {
  // The order decides which reply a request with several faults gets: a cross-site GET to an
  // owner-edited site gets 403, not 405. The owner error leads because it also makes mayEdit
  // false, and the visitor would otherwise be told to sign in, which can't work then.
  if (auto failed = checkError(a.ownerError())) return failed;
  if (auto crossSite = refuseCrossSite(site, r)) return crossSite;
  if (a.ownerEdited() && r.method() != bhttp::verb::post) return refuseMethod(site, r, "POST");
  if (!a.mayEdit()) return refuseAccess(site, r, "sign in to edit this site");
  return std::nullopt;
}

Response retryAfter(Response reply, std::chrono::seconds wait) {
  // Retry-After takes whole seconds as a decimal number, so a wait of 90 seconds becomes "90"; set
  // replaces a value already there.
  reply.header.set(bhttp::field::retry_after, std::to_string(wait.count()));
  return reply;
}

std::optional<Response> refuseIfLimited(const model::Site& site, RateLimits& limits,
                                        const Request& r, LimitedAction action) {
  // This call counts the request as well as testing it, so it belongs once in a request, before
  // the costly work.
  auto wait = limitFor(site, limits, r, action);
  if (!wait) return std::nullopt;
  logRefusal(site, r, 429, "too many requests");
  return retryAfter(http::error("429 too many requests", 429), *wait);
}

}  // namespace controller
