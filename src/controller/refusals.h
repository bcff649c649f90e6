// Refusals of requests that may not do what they ask, each with its log line, so that a site's
// owner can see in the log who was turned away and why.
#pragma once

#include <string_view>

#include "controller/access.h"
#include "platform/http/handler.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;

// Logs that r was turned away from site with status, and why.
void logRefusal(const model::Site& site, const Request& r, int status, std::string_view why);

// Answers 403 when another site made the browser send r (see platform::http::isCrossSite);
// returns whether it did.
bool refusedAsCrossSite(const model::Site& site, ResponseWriter& w, const Request& r);

// Answers 405 with Allow: allow, and logs the refusal.
void refuseMethod(const model::Site& site, ResponseWriter& w, const Request& r,
                  std::string_view allow);

// Answers 403 with why ("sign in to edit this site").
void refuseAccess(const model::Site& site, ResponseWriter& w, const Request& r,
                  std::string_view why);

// The checks before a request writes a page (a save or a revert), answering when one fails:
// 500 when .owner can't be used, 403 cross-site on every site, and on an owner-edited site 405
// to any method but POST and 403 without the owner's session. Returns whether it answered.
bool refusedWrite(const model::Site& site, ResponseWriter& w, const Request& r, const Access& a);

}  // namespace controller
