/*
 * Writes refusals straight to the ResponseWriter. The functions that return bool are checks, and
 * true means the reply is already written, so the caller must return without writing another.
 * refuseMethod and refuseAccess return nothing because they answer whenever they are called;
 * refusedWrite decides whether they are needed.
 */
#include "controller/refusals.h"

#include <string>

#include "controller/proxies.h"
#include "controller/render.h"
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

bool refusedAsCrossSite(const model::Site& site, ResponseWriter& w, const Request& r) {
  if (!http::isCrossSite(r)) return false;
  logRefusal(site, r, 403, "cross-site request refused");
  http::error(w, "403 cross-site request refused", 403);
  return true;
}

void refuseMethod(const model::Site& site, ResponseWriter& w, const Request& r,
                  std::string_view allow) {
  logRefusal(site, r, 405, "method not allowed");
  // Set before http::error writes the reply, so that the header goes out with it.
  w.header().set(bhttp::field::allow, allow);
  http::error(w, "405 method not allowed", 405);
}

void refuseAccess(const model::Site& site, ResponseWriter& w, const Request& r,
                  std::string_view why) {
  logRefusal(site, r, 403, why);
  http::error(w, "403 " + std::string(why), 403);
}

bool refusedWrite(const model::Site& site, ResponseWriter& w, const Request& r, const Access& a) {
  if (checkError(a.ownerError(), w)) return true;
  if (refusedAsCrossSite(site, w, r)) return true;
  // An open site has no such limit: without .owner a GET passes here, and the next check too, as
  // mayEdit is then true.
  if (a.ownerEdited() && r.method() != bhttp::verb::post) {
    refuseMethod(site, w, r, "POST");
    return true;
  }
  // An unusable owner was answered above, so false can only mean an owner-edited site and a
  // visitor without a valid session.
  if (!a.mayEdit()) {
    refuseAccess(site, w, r, "sign in to edit this site");
    return true;
  }
  return false;
}

}  // namespace controller
