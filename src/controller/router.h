// The route table and the page-title guard.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "controller/services.h"
#include "platform/http/handler.h"
#include "platform/http/mux.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Task;

// A handler of the route table, given what the site's handlers reach.
using RouteHandler = Task<void> (*)(const Services&, ResponseWriter&, Request&);

// A handler for one page, given the title taken from the path.
using PageHandler = Task<void> (*)(const Services&, ResponseWriter&, Request&, std::string);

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
Task<void> guard(PageHandler fn, const Services& s, ResponseWriter& w, Request& r);

// The guard around fn: answers 404 unless the path is an action word and a title.
template <PageHandler fn>
Task<void> makeHandler(const Services& s, ResponseWriter& w, Request& r) {
  return guard(fn, s, w, r);
}

}  // namespace controller
