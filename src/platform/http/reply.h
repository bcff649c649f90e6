// The two answers that are not pages: the plain-text error reply and the redirect reply.
#pragma once

#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

// The error reply: Content-Type "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", the
// status, and text plus one newline as the body. After the status was sent, only appends the text.
void error(ResponseWriter& w, std::string_view text, int status);

// The redirect reply to target with status (e.g. 301, 302), for request r: a Location header, and
// for GET without a preset Content-Type a one-line HTML body linking to the target.
void redirect(ResponseWriter& w, const Request& r, std::string_view target, int status);

}  // namespace platform::http
