// The route table and the page-title guard.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "controller/handler.h"
#include "controller/services.h"
#include "platform/http/mux.h"

namespace controller {

// A handler of the route table, given what the site's handlers reach.
using RouteHandler = Task<Response> (*)(const Services&, Request&);

// A handler for one page, given the title taken from the path.
using PageHandler = Task<Response> (*)(const Services&, Request&, std::string);

// One entry of the route table: a router pattern and the handler it runs.
struct Route {
  std::string_view pattern;
  RouteHandler handler;
};

// The title guard's pattern, compiled on first use and shared read-only by all requests.
const re2::RE2& validPath();

// The route table, shared read-only by all requests.
std::span<const Route> Routes();

// Registers the route table on mux, each handler given s.
void Router(platform::http::ServeMux& mux, const Services& s);

// Answers 404 unless the path is an action word and a title, else runs fn with the title.
Task<Response> guard(PageHandler fn, const Services& s, Request& r);

// The guard around fn: answers 404 unless the path is an action word and a title.
template <PageHandler Fn>
Task<Response> makeHandler(const Services& s, Request& r) {
  return guard(Fn, s, r);
}

}  // namespace controller
