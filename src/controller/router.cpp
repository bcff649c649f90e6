#include "controller/router.h"

#include "controller/changes.h"
#include "controller/contact.h"
#include "controller/history.h"
#include "controller/login.h"
#include "controller/page_list.h"
#include "controller/pages.h"
#include "controller/search.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;

namespace {

constexpr Route routes[] = {
    {"/view/", makeHandler<viewHandler>},
    {"/edit/", makeHandler<editHandler>},
    {"/save/", makeHandler<saveHandler>},
    {"/pages/", pagesHandler},
    {"/search/", searchHandler},
    {"/history/", makeHandler<historyHandler>},
    {"/diff/", makeHandler<diffHandler>},
    {"/revert/", makeHandler<revertHandler>},
    {"/changes/", changesHandler},
    {"/changes.atom", feedHandler},
    {"/contact/", contactHandler},
    {"/contact/post", postContactHandler},
    {"/login/", loginHandler},
    {"/logout/", logoutHandler},
    // Without their slash they stay what they are on an open site, the home page, rather than
    // the router's redirect; an owner-edited site sends them on to the folder.
    {"/login", loginHandler},
    {"/logout", logoutHandler},
    {"/", homeHandler},
};

}  // namespace

Task<void> guard(PageHandler fn, const Services& s, ResponseWriter& w, Request& r) {
  std::string title;
  if (!re2::RE2::FullMatch(r.path, validPath(), nullptr, &title)) {
    http::error(w, "404 page not found", 404);
    co_return;
  }
  co_await fn(s, w, r, std::move(title));
}

const re2::RE2& validPath() {
  // Never destroyed: requests may still match while the process exits.
  static const re2::RE2& pattern =
      *new re2::RE2("^/(edit|save|view|history|diff|revert)/([a-zA-Z0-9]+)$");
  return pattern;
}

std::span<const Route> Routes() { return routes; }

void Router(http::ServeMux& mux, const Services& s) {
  // The handlers hold s by reference: its owner outlives every request.
  for (const Route& route : Routes()) {
    RouteHandler handler = route.handler;
    mux.handle(std::string(route.pattern),
               [handler, &s](ResponseWriter& w, Request& r) { return handler(s, w, r); });
  }
}

}  // namespace controller
