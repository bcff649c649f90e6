#include "controller/render/render.h"

#include <sys/stat.h>

#include <cerrno>

#include "controller/render/links.h"
#include "platform/http/reply.h"

namespace controller {
namespace {

constexpr std::string_view tmplDir = "templates/";

}  // namespace

std::string getTmplName(std::string_view name) {
  return std::string(tmplDir) + std::string(name) + ".html";
}

Response renderTemplate(std::string_view tmpl, const model::Page* p,
                        const platform::templates::Sections& sections,
                        const platform::templates::Lists& lists) {
  platform::templates::Data data;
  if (p) data = {{"title", p->title}, {"body", p->body}};
  return renderPage(tmpl, data, sections, 200, lists);
}

Response renderPage(std::string_view tmpl, const platform::templates::Data& data,
                    const platform::templates::Sections& sections, int status,
                    const platform::templates::Lists& lists) {
  addLinksModifier();
  auto page =
      platform::templates::render(getTmplName("base"), getTmplName(tmpl), data, sections, lists);
  if (!page) return serverError(page.error());
  return {.status = status, .header = {}, .body = std::move(*page)};
}

std::optional<Response> refuseIfOff(std::string_view file) {
  struct stat st{};
  std::string path = std::string(tmplDir) + std::string(file);
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  return platform::http::NotFound();
}

Response serverError(const platform::Error& err) {
  return platform::http::error(err.text(), err.isNoSpace() ? 507 : 500);
}

std::optional<Response> checkError(const platform::Error& err) {
  if (err.ok()) return std::nullopt;
  return serverError(err);
}

}  // namespace controller
