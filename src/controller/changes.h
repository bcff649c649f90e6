// The site's recent changes, as a page and as an Atom feed.
#pragma once

#include "controller/services.h"
#include "platform/http/handler.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Task;

// How many changes the page and the feed show.
inline constexpr std::size_t recentChangeCount = 100;

// GET /changes/: the last changes, newest first.
Task<void> changesHandler(const Services& s, ResponseWriter& w, Request& r);

// GET /changes.atom: the same as an Atom feed with absolute links.
Task<void> feedHandler(const Services& s, ResponseWriter& w, Request& r);

}  // namespace controller
