// The answers that are not pages: the plain-text error reply, the router's not-found reply and
// the redirect reply.
#pragma once

#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

// The error reply: header (less any Content-Length) with Content-Type "text/plain;
// charset=utf-8" and X-Content-Type-Options "nosniff", the status, and text plus one newline as
// the body.
Response error(std::string_view text, int status, Fields header = {});

// The error reply "404 page not found".
Response notFound();

// The redirect reply to target with status (e.g. 301, 302), for request r: header with a
// Location, and for GET without a Content-Type in header a one-line HTML body linking to the
// target.
Response redirect(const Request& r, std::string_view target, int status, Fields header = {});

}  // namespace platform::http
