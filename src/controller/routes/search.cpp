#include "controller/routes/search.h"

#include "controller/policy/access.h"
#include "controller/policy/refusals.h"
#include "controller/render/render.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace templates = platform::templates;

namespace {

std::string firstQueryValue(const Request& r, std::string_view name) {
  platform::http::Values fields;
  (void)platform::http::parseQuery(r.rawQuery, fields);
  return platform::http::firstValue(fields, name).value_or("");
}

templates::Row resultRow(const model::SearchResult& result) {
  std::vector<templates::Row> snippet;
  for (const model::SnippetPiece& piece : result.snippet) {
    templates::Row row{{{"text", piece.text}}, {}, {}};
    if (piece.match) row.sections.push_back("match");
    snippet.push_back(std::move(row));
  }
  return {{{"title", result.page.title},
           {"bytes", std::to_string(result.page.bytes)},
           {"time", model::FormatTime(result.page.time)}},
          {},
          {{"snippet", std::move(snippet)}}};
}

}  // namespace

Task<Response> searchHandler(const Services& s, Request& r) {
  if (r.path != "/search/") co_return platform::http::notFound();
  if (auto off = refuseIfOff(s.site, "search.html")) co_return *off;
  if (auto limited = refuseIfLimited(s.site, s.limits, r, LimitedAction::search))
    co_return *limited;
  // The form sends q in the query string; a longer text than a URL holds may come as a posted
  // form, the only request whose body is read. A form that doesn't parse whole still searches
  // for the fields it held.
  std::string q = firstQueryValue(r, "q");
  if (r.method() == boost::beast::http::verb::post) {
    auto field = co_await platform::http::formValue(r, "q");
    if (field) q = std::move(*field);
  }
  auto results = co_await s.index.searchPagesAsync(q);
  if (!results) co_return serverError(results.error());
  std::vector<templates::Row> rows;
  for (const model::SearchResult& result : *results) rows.push_back(resultRow(result));
  co_return renderPage(s.site, "search", {{"q", q}}, sectionsFor(checkAccess(s.site, r), false),
                       200, {{"result", std::move(rows)}});
}

}  // namespace controller
