// Content-type sniffing: the type a browser would give a body that came without one.
#pragma once

#include <string_view>

namespace platform::http {

// The content type that browsers' MIME sniffing gives the first bytes of a body, e.g.
// "text/html; charset=utf-8", "text/plain; charset=utf-8", "image/png", "application/octet-stream".
// Only the first 512 bytes are read.
std::string_view detectContentType(std::string_view data);

}  // namespace platform::http
