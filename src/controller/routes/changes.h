// The site's recent changes, as a page and as an Atom feed.
#pragma once

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

// How many changes the page and the feed show.
inline constexpr std::size_t recentChangeCount = 100;

// GET /changes/: the last changes, newest first: the pages' saves, and the uploads and deletes
// of files (the list file_change, with the section files_changed when it has any).
Task<Response> changesHandler(const Services& s, Request& r);

// GET /changes.atom: the same as an Atom feed with absolute links.
Task<Response> feedHandler(const Services& s, Request& r);

}  // namespace controller
