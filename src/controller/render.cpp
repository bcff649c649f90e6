#include "controller/render.h"

#include "platform/http/reply.h"

namespace controller {
namespace {

constexpr std::string_view tmplDir = "templates/";

}  // namespace

std::string getTmplName(std::string_view name) {
  return std::string(tmplDir) + std::string(name) + ".html";
}

void renderTemplate(ResponseWriter& w, std::string_view tmpl, const model::Page* p,
                    const platform::templates::Sections& sections) {
  platform::templates::Data data;
  if (p) data = {{"title", p->title}, {"body", p->body}};
  renderPage(w, tmpl, data, sections);
}

void renderPage(ResponseWriter& w, std::string_view tmpl, const platform::templates::Data& data,
                const platform::templates::Sections& sections, int status) {
  auto page = platform::templates::render(getTmplName("base"), getTmplName(tmpl), data, sections);
  if (!page) {
    platform::http::error(w, page.error().text(), 500);
    return;
  }
  w.writeHeader(status);
  w.write(*page);
}

bool checkError(const platform::Error& err, ResponseWriter& w) {
  if (err.ok()) return false;
  platform::http::error(w, err.text(), 500);
  return true;
}

}  // namespace controller
