// The site's own files (stylesheets, scripts, images, fonts) from its static/ folder, which a
// site may leave out.
#pragma once

#include <string_view>

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

// GET and HEAD /static/<path>: the file at path in static/, with its type by extension, its
// validators, ranges and the caching rule (five minutes, a year for a link with "?v="); 404
// for a path the folder does not serve, 405 to other methods.
Task<Response> staticHandler(const Services& s, Request& r);

// /favicon.ico: static/favicon.ico as staticHandler serves it when the file exists; the home
// page otherwise, as for any path no route takes.
Task<Response> faviconHandler(const Services& s, Request& r);

}  // namespace controller
