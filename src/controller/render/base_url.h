// The absolute address of the site, for the documents that others read away from it: the feed,
// the sitemap and robots.txt.
#pragma once

#include <string>

#include "controller/handler.h"
#include "model/site.h"

namespace controller {

// "https://example.org": the scheme (https when a trusted proxy says so) and the Host r sent when
// it is a valid one, else this server's own port on localhost, so that no byte a client sends
// outside a host name's can reach the links; without a trailing slash.
std::string baseUrl(const model::Site& site, const Request& r);

}  // namespace controller
