// The list of every page: GET /pages/.
#pragma once

#include "controller/handler.h"

namespace controller {

// Renders "pages" with section "page" (title, bytes, time) for every page, sorted by title.
Task<Response> pagesHandler(Request& r);

}  // namespace controller
