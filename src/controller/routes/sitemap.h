// The documents for search engines: the sitemap, listing every page, and robots.txt naming it.
// Each is on when the site has its template (templates/sitemap.xml, templates/robots.txt).
#pragma once

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

Task<Response> sitemapHandler(const Services& s, Request& r);
Task<Response> robotsHandler(const Services& s, Request& r);

}  // namespace controller
