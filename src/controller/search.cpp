#include "controller/search.h"

#include "controller/access.h"
#include "controller/render.h"
#include "model/page_index.h"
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

Task<void> searchHandler(const Services& s, ResponseWriter& w, Request& r) {
  if (r.path != "/search/") {
    platform::http::error(w, "404 page not found", 404);
    co_return;
  }
  if (refusedAsOff(s.site, w, "search.html")) co_return;
  // The form sends q in the query string; a longer text than a URL holds may come as a posted
  // form, the only request whose body is read. A form that doesn't parse whole still searches
  // for the fields it held.
  std::string q = firstQueryValue(r, "q");
  if (r.method() == boost::beast::http::verb::post) {
    auto field = co_await platform::http::formValue(r, "q");
    if (field) q = std::move(*field);
  }
  auto results = co_await s.index.SearchPagesAsync(q);
  if (!results) {
    checkError(results.error(), w);
    co_return;
  }
  std::vector<templates::Row> rows;
  for (const model::SearchResult& result : *results) rows.push_back(resultRow(result));
  renderPage(s.site, w, "search", {{"q", q}}, sectionsFor(checkAccess(s.site, r), false), 200,
             {{"result", std::move(rows)}});
}

}  // namespace controller
