// Cookies: reading them from a request's Cookie headers.
#pragma once

#include <string_view>
#include <vector>

#include "platform/http/request.h"

namespace platform::http {

// The values of every cookie called name in the request's Cookie headers, in the order sent (a
// browser may send several, set for different paths). Double quotes around a value are dropped.
std::vector<std::string_view> cookieValues(const RequestHeader& header, std::string_view name);

}  // namespace platform::http
