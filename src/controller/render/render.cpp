#include "controller/render/render.h"

#include "controller/render/links.h"
#include "platform/fs/file_stamp.h"
#include "platform/http/reply.h"

namespace controller {

std::string getTmplName(const model::Site& site, std::string_view name) {
  return site.templatesDir() + std::string(name) + ".html";
}

Response renderTemplate(const model::Site& site, std::string_view tmpl, const model::Page* p,
                        const platform::templates::Sections& sections,
                        const platform::templates::Lists& lists) {
  platform::templates::Data data;
  if (p) data = {{"title", p->title}, {"body", p->body}};
  return renderPage(site, tmpl, data, sections, 200, lists);
}

Response renderPage(const model::Site& site, std::string_view tmpl,
                    const platform::templates::Data& data,
                    const platform::templates::Sections& sections, int status,
                    const platform::templates::Lists& lists) {
  addLinksModifier();
  const platform::templates::Modifiers modifiers{
      {{"x-links", [&site](std::string_view text) { return linkPages(site, text); }}}};
  auto page = platform::templates::render(getTmplName(site, "base"), getTmplName(site, tmpl), data,
                                          sections, lists, &modifiers);
  if (!page) return serverError(page.error());
  return {.status = status, .header = {}, .body = std::move(*page)};
}

std::optional<Response> refuseIfOff(const model::Site& site, std::string_view file) {
  auto stamp = platform::statFile(site.templatesDir() + std::string(file));
  if (stamp || !stamp.error().isNotFound()) return std::nullopt;
  return platform::http::notFound();
}

Response serverError(const platform::Error& err) {
  return platform::http::error(err.text(), err.isNoSpace() ? 507 : 500);
}

std::optional<Response> checkError(const platform::Error& err) {
  if (err.ok()) return std::nullopt;
  return serverError(err);
}

}  // namespace controller
