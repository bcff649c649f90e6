#include "controller/render.h"

#include "controller/links.h"
#include "platform/fs/file_stamp.h"
#include "platform/http/reply.h"

namespace controller {
namespace {

constexpr std::string_view tmplDir = "templates/";

}  // namespace

std::string getTmplName(std::string_view name) {
  return std::string(tmplDir) + std::string(name) + ".html";
}

void renderTemplate(ResponseWriter& w, std::string_view tmpl, const model::Page* p,
                    const platform::templates::Sections& sections,
                    const platform::templates::Lists& lists) {
  platform::templates::Data data;
  if (p) data = {{"title", p->title}, {"body", p->body}};
  renderPage(w, tmpl, data, sections, 200, lists);
}

void renderPage(ResponseWriter& w, std::string_view tmpl, const platform::templates::Data& data,
                const platform::templates::Sections& sections, int status,
                const platform::templates::Lists& lists) {
  addLinksModifier();
  auto page =
      platform::templates::render(getTmplName("base"), getTmplName(tmpl), data, sections, lists);
  if (!page) {
    platform::http::error(w, page.error().text(), 500);
    return;
  }
  w.writeHeader(status);
  w.write(*page);
}

bool refusedAsOff(ResponseWriter& w, std::string_view file) {
  auto stamp = platform::statFile(std::string(tmplDir) + std::string(file));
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
