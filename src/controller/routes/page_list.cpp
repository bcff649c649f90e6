#include "controller/routes/page_list.h"

#include "controller/policy/access.h"
#include "controller/render/render.h"
#include "platform/http/reply.h"

namespace controller {
namespace templates = platform::templates;

Task<Response> pagesHandler(const Services& s, Request& r) {
  if (r.path != "/pages/") co_return platform::http::notFound();
  if (auto off = refuseIfOff(s.site, "pages.html")) co_return *off;
  auto pages = co_await s.index.listPagesAsync();
  if (!pages) co_return serverError(pages.error());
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
  co_return renderPage(s.site, "pages", {}, sectionsFor(checkAccess(s.site, r), false), 200, lists);
}

}  // namespace controller
