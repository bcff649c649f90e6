// The list of every page: GET /pages/.
#pragma once

#include "controller/services.h"
#include "platform/http/handler.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Task;

// Renders "pages" with section "page" (title, bytes, time) for every page, sorted by title.
Task<void> pagesHandler(const Services& s, ResponseWriter& w, Request& r);

}  // namespace controller
