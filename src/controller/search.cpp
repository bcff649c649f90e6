#include "controller/search.h"

#include "controller/access.h"
#include "controller/render.h"
#include "model/page_index.h"
#include "platform/blocking.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace templates = platform::templates;

namespace {

templates::Row resultRow(const model::SearchResult& result) {
  templates::List snippet{"snippet", {}};
  for (const model::SnippetPiece& piece : result.snippet) {
    templates::Row row{{{"text", piece.text}}, {}, {}};
    if (piece.match) row.sections.push_back("match");
    snippet.rows.push_back(std::move(row));
  }
  return {{{"title", result.page.title},
           {"bytes", std::to_string(result.page.bytes)},
           {"time", model::FormatTime(result.page.time)}},
          {},
          {std::move(snippet)}};
}

}  // namespace

Task<void> searchHandler(ResponseWriter& w, Request& r) {
  if (r.path != "/search/" || !hasTemplate("search")) {
    platform::http::error(w, "404 page not found", 404);
    co_return;
  }
  // A query string that doesn't parse whole still searches for the fields it held.
  platform::http::Values fields;
  (void)platform::http::parseQuery(r.rawQuery, fields);
  std::string q = platform::http::firstValue(fields, "q").value_or("");
  auto results = co_await platform::runBlocking([&q] { return model::SearchPages(q); });
  if (!results) {
    checkError(results.error(), w);
    co_return;
  }
  templates::List list{"result", {}};
  for (const model::SearchResult& result : *results) list.rows.push_back(resultRow(result));
  renderPage(w, "search", {{"q", q}}, sectionsFor(checkAccess(r), false), 200, {std::move(list)});
}

}  // namespace controller
