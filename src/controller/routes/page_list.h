// The list of every page: GET /pages/.
#pragma once

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

// Renders "pages" with section "page" (title, bytes, time) for every page, sorted by title.
Task<Response> pagesHandler(const Services& s, Request& r);

}  // namespace controller
