/*
 * Lists the site's pages in one pass: the path check and refusedAsOff come first, so a refused
 * request never waits for the index. The entries it then gets become rows of plain text for the
 * template "pages". On every early return the reply has already been written.
 */
#include "controller/page_list.h"

#include "controller/access.h"
#include "controller/render.h"
#include "model/page_index.h"
#include "platform/http/reply.h"

namespace controller {
namespace templates = platform::templates;

Task<void> pagesHandler(const Services& s, ResponseWriter& w, Request& r) {
  if (r.path != "/pages/") {
    platform::http::error(w, "404 page not found", 404);
    co_return;
  }
  if (refusedAsOff(s.site, w, "pages.html")) co_return;
  auto pages = co_await s.index.ListPagesAsync();
  if (!pages) {
    checkError(pages.error(), w);
    co_return;
  }
  // One row per entry, in the order the index gave them: nothing is sorted here.
  std::vector<templates::Row> rows;
  rows.reserve(pages->size());
  for (const model::PageEntry& p : *pages) {
    rows.push_back({{{"title", p.title},
                     {"bytes", std::to_string(p.bytes)},
                     {"time", model::FormatTime(p.time)}},
                    {},
                    {}});
  }
  // Built in place: a list written in braces would copy every row.
  templates::Lists lists;
  lists.emplace_back("page", std::move(rows));
  renderPage(s.site, w, "pages", {}, sectionsFor(checkAccess(s.site, r), false), 200, lists);
}

}  // namespace controller
