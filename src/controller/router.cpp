#include "controller/router.h"

#include "controller/routes/changes.h"
#include "controller/routes/contact.h"
#include "controller/routes/history.h"
#include "controller/routes/home.h"
#include "controller/routes/login.h"
#include "controller/routes/page_list.h"
#include "controller/routes/pages.h"
#include "controller/routes/search.h"
#include "platform/http/mux.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;

namespace {

// Answers 404 unless the path is an action word and a title, else runs fn with the title.
Task<Response> guard(PageHandler fn, Request& r) {
  std::string title;
  if (!re2::RE2::FullMatch(r.path, validPath(), nullptr, &title)) co_return http::NotFound();
  co_return co_await fn(r, std::move(title));
}

}  // namespace

const re2::RE2& validPath() {
  // Never destroyed: requests may still match while the process exits.
  static const re2::RE2& pattern =
      *new re2::RE2("^/(edit|save|preview|view|history|diff|revert)/([a-zA-Z0-9]+)$");
  return pattern;
}

const std::vector<Route>& Routes() {
  // Never destroyed: requests may still be routed while the process exits.
  static const std::vector<Route>& routes = *new std::vector<Route>{
      {"/view/", makeHandler(viewHandler)},
      {"/edit/", makeHandler(editHandler)},
      {"/save/", makeHandler(saveHandler)},
      {"/preview/", makeHandler(previewHandler)},
      {"/pages/", pagesHandler},
      {"/search/", searchHandler},
      {"/history/", makeHandler(historyHandler)},
      {"/diff/", makeHandler(diffHandler)},
      {"/revert/", makeHandler(revertHandler)},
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
  return routes;
}

void Router() {
  for (const Route& route : Routes()) http::handleFunc(std::string(route.pattern), route.handler);
}

http::Handler makeHandler(PageHandler fn) {
  return [fn](Request& r) { return guard(fn, r); };
}

}  // namespace controller
