#include "controller/render.h"

#include <unistd.h>

#include "controller/links.h"
#include "platform/http/reply.h"

namespace controller {
namespace {

constexpr std::string_view tmplDir = "templates/";

}  // namespace

std::string getTmplName(std::string_view name) {
  return std::string(tmplDir) + std::string(name) + ".html";
}

bool hasTemplate(std::string_view tmpl) {
  return ::access(getTmplName(tmpl).c_str(), F_OK) == 0;
}

void renderTemplate(ResponseWriter& w, std::string_view tmpl, const model::Page* p,
                    const platform::templates::Sections& sections,
                    const std::vector<platform::templates::List>& lists) {
  platform::templates::Data data;
  if (p) data = {{"title", p->title}, {"body", p->body}};
  renderPage(w, tmpl, data, sections, 200, lists);
}

void renderPage(ResponseWriter& w, std::string_view tmpl, const platform::templates::Data& data,
                const platform::templates::Sections& sections, int status,
                const std::vector<platform::templates::List>& lists) {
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

bool checkError(const platform::Error& err, ResponseWriter& w) {
  if (err.ok()) return false;
  platform::http::error(w, err.text(), 500);
  return true;
}

}  // namespace controller
