#include "controller/routes/page_list.h"

#include "controller/policy/access.h"
#include "controller/render/render.h"
#include "platform/fs/file.h"
#include "platform/http/reply.h"

namespace controller {
namespace templates = platform::templates;

namespace {

// What a rendered list depends on besides the pages: the sections shown and the bytes of the
// files the render reads (a file that can't be read adds its error, and its render fails).
std::string renderKey(const model::Site& site, const templates::Sections& sections) {
  std::string key;
  for (const std::string& section : sections) key += section + '\n';
  for (const std::string& path : {getTmplName(site, "base"), getTmplName(site, "pages"),
                                  site.templatesDir() + "site_name.txt"}) {
    auto bytes = platform::readFileOften(path);
    key += '\0' + std::to_string(bytes ? bytes->size() : 0) + ':';
    key += bytes ? *bytes : bytes.error().text();
  }
  return key;
}

Response renderList(const model::Site& site, const templates::Sections& sections,
                    const std::vector<model::PageEntry>& pages) {
  std::vector<templates::Row> rows;
  rows.reserve(pages.size());
  for (const model::PageEntry& p : pages) {
    rows.push_back({{{"title", p.title},
                     {"bytes", std::to_string(p.bytes)},
                     {"time", model::FormatTime(p.time)}},
                    {},
                    {}});
  }
  // Built in place: a list written in braces would copy every row.
  templates::Lists lists;
  lists.emplace_back("page", std::move(rows));
  return renderPage(site, "pages", {}, sections, 200, lists);
}

}  // namespace

Task<Response> pagesHandler(const Services& s, Request& r) {
  if (r.path != "/pages/") co_return platform::http::notFound();
  if (auto off = refuseIfOff(s.site, "pages.html")) co_return *off;
  templates::Sections sections = sectionsFor(checkAccess(s.site, r), false);
  // A render that fails answers as it is and is not kept.
  std::optional<Response> failed;
  auto body = co_await s.index.pageListTextAsync(
      renderKey(s.site, sections),
      [&](const std::vector<model::PageEntry>& pages) -> platform::Result<std::string> {
        Response page = renderList(s.site, sections, pages);
        if (page.status == 200) return std::move(page.body);
        failed = std::move(page);
        return std::unexpected(platform::Error("not rendered"));
      });
  if (failed) co_return std::move(*failed);
  if (!body) co_return serverError(body.error());
  co_return Response{.status = 200, .header = {}, .body = **body};
}

}  // namespace controller
