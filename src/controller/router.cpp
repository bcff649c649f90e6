#include "controller/router.h"

#include "controller/routes/changes.h"
#include "controller/routes/contact.h"
#include "controller/routes/files.h"
#include "controller/routes/history.h"
#include "controller/routes/home.h"
#include "controller/routes/login.h"
#include "controller/routes/page_life.h"
#include "controller/routes/page_list.h"
#include "controller/routes/pages.h"
#include "controller/routes/search.h"
#include "controller/routes/sitemap.h"
#include "controller/routes/static_files.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;

namespace {

constexpr Route routes[] = {
    {"/view/", makeHandler<viewHandler>},
    {"/edit/", makeHandler<editHandler>},
    {"/save/", makeHandler<saveHandler>},
    {"/preview/", makeHandler<previewHandler>},
    {"/pages/", pagesHandler},
    {"/search/", searchHandler},
    {"/history/", makeHandler<historyHandler>},
    {"/diff/", makeHandler<diffHandler>},
    {"/revert/", makeHandler<revertHandler>},
    {"/rename/", makeHandler<renameHandler>},
    {"/delete/", makeHandler<deleteHandler>},
    {"/sitemap.xml", sitemapHandler},
    {"/robots.txt", robotsHandler},
    {"/changes/", changesHandler},
    {"/changes.atom", feedHandler},
    {"/static/", staticHandler},
    {"/favicon.ico", faviconHandler},
    {"/files/", filesHandler},
    {"/upload/", uploadHandler},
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

Task<Response> guard(PageHandler fn, const Services& s, Request& r) {
  // A match asked for no groups takes the pattern's fast path; the title is what follows the
  // second slash of a path it matched.
  if (!re2::RE2::FullMatch(r.path, validPath())) co_return http::notFound();
  co_return co_await fn(s, r, r.path.substr(r.path.find('/', 1) + 1));
}

const re2::RE2& validPath() {
  // Never destroyed: requests may still match while the process exits.
  static const re2::RE2& pattern =
      *new re2::RE2("^/(edit|save|preview|view|history|diff|revert|rename|delete)/([a-zA-Z0-9]+)$");
  return pattern;
}

std::span<const Route> Routes() { return routes; }

void Router(http::ServeMux& mux, const Services& s) {
  // The handlers hold s by reference: its owner outlives every request.
  for (const Route& route : Routes()) {
    RouteHandler handler = route.handler;
    mux.handle(std::string(route.pattern), [handler, &s](Request& r) { return handler(s, r); });
  }
}

}  // namespace controller
