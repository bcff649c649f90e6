// The history handlers: a page's revisions, one revision's text, the diff of two revisions, and
// putting an old revision back.
#pragma once

#include <string>

#include "controller/services.h"
#include "platform/http/handler.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Task;

// GET /history/Title lists the page's revisions; with ?rev=ID it shows that revision's text.
Task<void> historyHandler(const Services& s, ResponseWriter& w, Request& r, std::string title);

// GET /diff/Title?from=A&to=B: the line diff of two revisions; to defaults to the newest, from
// to the one before to.
Task<void> diffHandler(const Services& s, ResponseWriter& w, Request& r, std::string title);

// POST /revert/Title with rev=ID saves that revision's text as the page, as a save does.
Task<void> revertHandler(const Services& s, ResponseWriter& w, Request& r, std::string title);

}  // namespace controller
