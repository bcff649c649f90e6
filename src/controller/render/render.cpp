#include "controller/render/render.h"

#include <sys/stat.h>

#include <cerrno>

#include "controller/render/dates.h"
#include "controller/render/links.h"
#include "controller/render/markdown.h"
#include "platform/file.h"
#include "platform/http/reply.h"

namespace controller {
namespace {

constexpr std::string_view tmplDir = "templates/";

// The site's name: the first line of templates/site_name.txt, without the file nothing.
platform::Result<std::optional<std::string>> siteName() {
  auto text = platform::readFileOften(std::string(tmplDir) + "site_name.txt");
  if (!text && text.error().isNotFound()) return std::nullopt;
  if (!text) return std::unexpected(text.error());
  std::string name = text->substr(0, text->find('\n'));
  if (name.ends_with('\r')) name.pop_back();
  return name;
}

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
  addMarkdownModifier();
  addDateModifiers();
  auto name = siteName();
  if (!name) return serverError(name.error());
  platform::templates::Data values = data;
  if (*name) values.emplace_back("site_name", std::move(**name));
  platform::templates::Sections shown = sections;
  shown.push_back("page_" + std::string(tmpl));
  auto page =
      platform::templates::render(getTmplName("base"), getTmplName(tmpl), values, shown, lists);
  if (!page) return serverError(page.error());
  return {.status = status, .header = {}, .body = std::move(*page)};
}

Response renderNotFound(const platform::templates::Data& data,
                        const platform::templates::Sections& sections) {
  if (!hasTemplate("404.html")) return platform::http::NotFound();
  return renderPage("404", data, sections, 404);
}

bool hasTemplate(std::string_view file) {
  struct stat st{};
  std::string path = std::string(tmplDir) + std::string(file);
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::optional<Response> refuseIfOff(std::string_view file) {
  if (hasTemplate(file)) return std::nullopt;
  return platform::http::NotFound();
}

Response serverError(const platform::Error& err) { return platform::http::error(err.text(), 500); }

std::optional<Response> checkError(const platform::Error& err) {
  if (err.ok()) return std::nullopt;
  return serverError(err);
}

}  // namespace controller
