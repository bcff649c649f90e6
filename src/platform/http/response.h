// Response: what a handler answers with, as a value. The connection sends it whole after the
// handler returns, with its Content-Length, so a handler never leaves a half-sent response.
#pragma once

#include <string>

#include "platform/http/asio.h"

namespace platform::http {

using Fields = beast::http::fields;

struct Response {
  int status = 200;
  // Sent in the order the fields were set.
  Fields header;
  // Left out on the wire for HEAD and for statuses that carry none.
  std::string body;
};

}  // namespace platform::http
