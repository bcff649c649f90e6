// The history handlers: a page's revisions, one revision's text, the diff of two revisions, and
// putting an old revision back.
#pragma once

#include <string>

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

// GET /history/Title lists the page's revisions; with ?rev=ID it shows that revision's text.
Task<Response> historyHandler(const Services& s, Request& r, std::string title);

// GET /diff/Title?from=A&to=B: the line diff of two revisions; to defaults to the newest, from
// to the one before to.
Task<Response> diffHandler(const Services& s, Request& r, std::string title);

// POST /revert/Title with rev=ID saves that revision's text as the page, as a save does.
Task<Response> revertHandler(const Services& s, Request& r, std::string title);

}  // namespace controller
