/*
 * Answers requests by writing straight to the ResponseWriter. renderTemplate turns a page into
 * title and body values and hands over to renderPage, which renders the base layout together with
 * the named template. refusedAsOff and checkError write a reply only when they return true, so a
 * handler must stop there.
 */
#include "controller/render.h"

#include "controller/links.h"
#include "platform/fs/file_stamp.h"
#include "platform/http/reply.h"

namespace controller {

std::string getTmplName(const model::Site& site, std::string_view name) {
  return site.templatesDir() + std::string(name) + ".html";
}

void renderTemplate(const model::Site& site, ResponseWriter& w, std::string_view tmpl,
                    const model::Page* p, const platform::templates::Sections& sections,
                    const platform::templates::Lists& lists) {
  platform::templates::Data data;
  // With no page, data stays empty and the template gets neither title nor body.
  if (p) data = {{"title", p->title}, {"body", p->body}};
  renderPage(site, w, tmpl, data, sections, 200, lists);
}

void renderPage(const model::Site& site, ResponseWriter& w, std::string_view tmpl,
                const platform::templates::Data& data,
                const platform::templates::Sections& sections, int status,
                const platform::templates::Lists& lists) {
  addLinksModifier();
  const platform::templates::Modifiers modifiers{
      {{"x-links", [&site](std::string_view text) { return linkPages(site, text); }}}};
  auto page = platform::templates::render(getTmplName(site, "base"), getTmplName(site, tmpl), data,
                                          sections, lists, &modifiers);
  // Nothing has gone to w yet, so a failed render can still be answered with 500 instead of the
  // caller's status.
  if (!page) {
    platform::http::error(w, page.error().text(), 500);
    return;
  }
  w.writeHeader(status);
  w.write(*page);
}

bool refusedAsOff(const model::Site& site, ResponseWriter& w, std::string_view file) {
  auto stamp = platform::statFile(site.templatesDir() + std::string(file));
  // Only a file known to be absent counts as off; another stat failure returns false, so the
  // handler goes on.
  if (stamp || !stamp.error().isNotFound()) return false;
  platform::http::error(w, "404 page not found", 404);
  return true;
}

bool checkError(const platform::Error& err, ResponseWriter& w) {
  if (err.ok()) return false;
  platform::http::error(w, err.text(), 500);
  return true;
}

}  // namespace controller
