/*
 * Fills two site templates and answers with the text itself: the sitemap gets one row per listed
 * page, robots.txt gets none. Both handlers first check that their template is on, then render it
 * with the base URL and the visitor's sections, and pass the result to document(), which sets the
 * content type. A failed listing or render becomes a server error, so no half-made document is
 * sent.
 */
#include "controller/routes/sitemap.h"

#include "controller/policy/access.h"
#include "controller/render/base_url.h"
#include "controller/render/render.h"
#include "model/history.h"
#include "platform/http/reply.h"

namespace controller {
namespace bhttp = boost::beast::http;
using platform::templates::Data;

namespace {

// Each name is used twice, to ask refuseIfOff whether the route is on and to build the path that
// is rendered, so both uses stay on the same file.
constexpr std::string_view sitemapTemplate = "sitemap.xml";
constexpr std::string_view robotsTemplate = "robots.txt";

Response document(std::string body, std::string_view type) {
  Response res{.status = 200, .header = {}, .body = std::move(body)};
  res.header.set(bhttp::field::content_type, type);
  return res;
}

}  // namespace

Task<Response> sitemapHandler(const Services& s, Request& r) {
  if (auto off = refuseIfOff(s.site, sitemapTemplate)) co_return *off;
  // The page list: page files alone, so no redirect, deleted page or history page is in it.
  auto pages = co_await s.index.listPagesAsync();
  if (!pages) co_return serverError(pages.error());
  std::vector<Data> rows;
  rows.reserve(pages->size());
  // With no pages the rows stay empty and the template is still rendered.
  for (const auto& page : *pages)
    rows.push_back({{"title", page.title}, {"time", model::FormatTime(page.time)}});
  auto map = platform::templates::renderXml(
      s.site.templatesDir() + std::string(sitemapTemplate), {{"base_url", baseUrl(s.site, r)}},
      sectionsFor(checkAccess(s.site, r), false), {{"page", std::move(rows)}});
  if (!map) co_return serverError(map.error());
  co_return document(std::move(*map), "application/xml; charset=utf-8");
}

Task<Response> robotsHandler(const Services& s, Request& r) {
  if (auto off = refuseIfOff(s.site, robotsTemplate)) co_return *off;
  auto text = platform::templates::renderText(s.site.templatesDir() + std::string(robotsTemplate),
                                              {{"base_url", baseUrl(s.site, r)}},
                                              sectionsFor(checkAccess(s.site, r), false));
  if (!text) co_return serverError(text.error());
  co_return document(std::move(*text), "text/plain; charset=utf-8");
}

}  // namespace controller
