// Full-text search of the pages: GET /search/?q=words.
#pragma once

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

// Renders "search" with q and section "result" (title, bytes, time, and section "snippet" of
// pieces with text, section "match" shown on the words that matched) for the pages that hold
// every word of q, best first; an empty q shows the form alone.
Task<Response> searchHandler(const Services& s, Request& r);

}  // namespace controller
