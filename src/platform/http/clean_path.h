// Path cleaning: the one canonical spelling of a URL path, which the router redirects to and
// redirect targets are resolved with.
#pragma once

#include <string>
#include <string_view>

namespace platform::http {

// The path with repeated "/" collapsed and "." and ".." segments resolved; "/" added in front when
// missing; a final "/" kept; "" becomes "/".
std::string cleanPath(std::string_view path);

}  // namespace platform::http
