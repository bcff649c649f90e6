// Full-text search of the pages: GET /search/?q=words.
#pragma once

#include "controller/services.h"
#include "platform/http/handler.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Task;

// Renders "search" with q and section "result" (title, bytes, time, and section "snippet" of
// pieces with text, section "match" shown on the words that matched) for the pages that hold
// every word of q, best first; an empty q shows the form alone.
Task<void> searchHandler(const Services& s, ResponseWriter& w, Request& r);

}  // namespace controller
