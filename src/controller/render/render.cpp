/*
 * Builds the replies handlers return. renderPage does the main work: it registers the modifiers,
 * adds the site name and a section named after the template, then renders the layout with the
 * page. renderTemplate and renderNotFound both end in it, and its failures become replies through
 * serverError. The optional results of refuseIfOff and checkError are empty when the handler may
 * go on.
 */
#include "controller/render/render.h"

#include "controller/render/dates.h"
#include "controller/render/links.h"
#include "controller/render/markdown.h"
#include "platform/fs/file.h"
#include "platform/fs/file_stamp.h"
#include "platform/http/reply.h"

namespace controller {
namespace {

// site's name: the first line of templates/site_name.txt; without the file nothing.
platform::Result<std::optional<std::string>> siteName(const model::Site& site) {
  auto text = platform::readFileOften(site.templatesDir() + "site_name.txt");
  // A missing file is a normal case and must be told apart first; other read failures are passed
  // on as errors.
  if (!text && text.error().isNotFound()) return std::nullopt;
  if (!text) return std::unexpected(text.error());
  // Without a newline, find gives npos and substr takes the whole text. "Wiki\r\nmore" gives
  // "Wiki", the carriage return being dropped next.
  std::string name = text->substr(0, text->find('\n'));
  if (name.ends_with('\r')) name.pop_back();
  return name;
}

}  // namespace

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

Response renderPage(const model::Site& site, std::string_view tmpl, platform::templates::Data data,
                    platform::templates::Sections sections, int status,
                    const platform::templates::Lists& lists, const RenderedText* markdown) {
  addLinksModifier();
  addMarkdownModifier();
  addDateModifiers();
  // The lambdas hold site by reference and markdown as a plain pointer, so both must last until
  // render returns. A null markdown makes markdownHtml obtain the rendering itself.
  const platform::templates::Modifiers modifiers{{
      {"x-links", [&site](std::string_view text) { return linkPages(site, text); }},
      {"x-markdown",
       [&site, markdown](std::string_view text) { return markdownHtml(site, text, markdown); }},
      {"x-date", longDate},
      {"x-date-short", shortDate},
  }};
  auto name = siteName(site);
  // An unreadable site name fails the whole page; an absent one only leaves the value out.
  if (!name) return serverError(name.error());
  if (std::optional<std::string>& given = *name; given.has_value())
    data.emplace_back("site_name", std::move(*given));
  sections.push_back("page_" + std::string(tmpl));
  auto page = platform::templates::render(getTmplName(site, "base"), getTmplName(site, tmpl), data,
                                          sections, lists, &modifiers);
  if (!page) return serverError(page.error());
  return {.status = status, .header = {}, .body = std::move(*page)};
}

Response renderNotFound(const model::Site& site, const platform::templates::Data& data,
                        const platform::templates::Sections& sections) {
  // A 404.html that exists but fails to render gives serverError's reply, not the plain 404.
  if (!hasTemplate(site, "404.html")) return platform::http::notFound();
  return renderPage(site, "404", data, sections, 404);
}

bool hasTemplate(const model::Site& site, std::string_view file) {
  auto stamp = platform::statFile(site.templatesDir() + std::string(file));
  return stamp || !stamp.error().isNotFound();
}

std::optional<Response> refuseIfOff(const model::Site& site, std::string_view file) {
  if (hasTemplate(site, file)) return std::nullopt;
  return platform::http::notFound();
}

Response serverError(const platform::Error& err) {
  // A lack of disk space gets its own status, 507, so it can be told from other failures.
  return platform::http::error(err.text(), err.isNoSpace() ? 507 : 500);
}

std::optional<Response> checkError(const platform::Error& err) {
  if (err.ok()) return std::nullopt;
  return serverError(err);
}

}  // namespace controller
