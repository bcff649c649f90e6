// The route table and the page-title guard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "controller/handler.h"

namespace controller {

// A handler for one page, given the title taken from the path.
using PageHandler = Task<Response> (*)(Request&, std::string);

// One entry of the route table: a router pattern and the handler it runs.
struct Route {
  std::string_view pattern;
  platform::http::Handler handler;
};

// The title guard's pattern, compiled on first use and shared read-only by all requests.
const re2::RE2& validPath();

// The route table, built on first use and shared read-only by all requests.
const std::vector<Route>& Routes();

// Registers the route table on the default router.
void Router();

// The guard around fn: answers 404 unless the path is an action word and a title.
platform::http::Handler makeHandler(PageHandler fn);

}  // namespace controller
