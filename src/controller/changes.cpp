/*
 * Answers with the recent changes, as an HTML page or an Atom feed. Both handlers first let
 * refusedAsOff() answer if the template is off, then await the list from the page store, turn it
 * into rows with changeRows() and render them. Each failure is answered on the spot and ends the
 * coroutine.
 */
#include "controller/changes.h"

#include "controller/access.h"
#include "controller/proxies.h"
#include "controller/render.h"
#include "model/history.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;
namespace bhttp = boost::beast::http;
using platform::templates::Data;

namespace {

// Names both the template that switches the feed on and the file rendered for it.
constexpr std::string_view feedTemplate = "changes.atom";

// Rows keep the order of changes, which the feed relies on being newest first when it takes its
// updated time from the front.
std::vector<Data> changeRows(const std::vector<model::Change>& changes) {
  std::vector<Data> rows;
  for (const auto& change : changes)
    rows.push_back({{"title", change.title},
                    {"id", change.id},
                    {"time", model::FormatTime(change.time)},
                    {"bytes", std::to_string(change.bytes)}});
  return rows;
}

// "https://example.org": the scheme (https when a trusted proxy says so) and the Host sent.
std::string baseUrl(const model::Site& site, const Request& r) {
  // A request with no Host, or an empty one, gets links to localhost rather than a URL without a
  // host.
  auto host = r.header[bhttp::field::host];
  return std::string(viaHttps(site, r) ? "https" : "http") + "://" +
         (host.empty() ? std::string("localhost") : std::string(host));
}

}  // namespace

Task<void> changesHandler(const Services& s, ResponseWriter& w, Request& r) {
  // Just the exact path is served; anything else that reaches this handler is a 404.
  if (r.path != "/changes/") {
    http::error(w, "404 page not found", 404);
    co_return;
  }
  if (refusedAsOff(s.site, w, "changes.html")) co_return;
  auto changes = co_await s.pages.RecentChangesAsync(recentChangeCount);
  if (!changes) {
    checkError(changes.error(), w);
    co_return;
  }
  renderPage(s.site, w, "changes", {}, sectionsFor(checkAccess(s.site, r), true), 200,
             {{"change", changeRows(*changes)}});
}

Task<void> feedHandler(const Services& s, ResponseWriter& w, Request& r) {
  if (refusedAsOff(s.site, w, feedTemplate)) co_return;
  auto changes = co_await s.pages.RecentChangesAsync(recentChangeCount);
  if (!changes) {
    checkError(changes.error(), w);
    co_return;
  }
  // A feed without changes was last updated now, as far as a reader can tell.
  model::Time updated = changes->empty() ? std::chrono::system_clock::now() : changes->front().time;
  // The feed is rendered whole before any header is set, so a template failure can still be
  // answered as an error. Passing false to sectionsFor() leaves out the visitor's own sections,
  // "owner" and "signed_in".
  auto feed = platform::templates::renderXml(
      s.site.templatesDir() + std::string(feedTemplate),
      {{"base_url", baseUrl(s.site, r)}, {"updated", model::FormatTime(updated)}},
      sectionsFor(checkAccess(s.site, r), false), {{"change", changeRows(*changes)}});
  if (!feed) {
    checkError(feed.error(), w);
    co_return;
  }
  w.header().set(bhttp::field::content_type, "application/atom+xml; charset=utf-8");
  w.writeHeader(200);
  w.write(*feed);
}

}  // namespace controller
