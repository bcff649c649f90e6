#include "controller/routes/pages.h"

#include "controller/policy/access.h"
#include "controller/policy/refusals.h"
#include "controller/render/markdown.h"
#include "controller/render/redirects.h"
#include "controller/render/render.h"
#include "controller/routes/files.h"
#include "model/history.h"
#include "model/page.h"
#include "model/page_life.h"
#include "platform/http/client.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;
using platform::Error;

namespace {

// The value of name among the fields r sent (see http::formValue), if it sent one that is not
// empty: an empty field is a form that left it blank.
std::optional<std::string> givenField(const Request& r, std::string_view name) {
  for (const auto* fields : {&r.postForm, &r.queryForm, &r.multipartForm}) {
    if (!*fields) continue;
    if (auto value = http::firstValue(**fields, name)) {
      if (value->empty()) break;
      return value;
    }
  }
  return std::nullopt;
}

platform::templates::Sections withSection(platform::templates::Sections sections,
                                          std::string name) {
  sections.push_back(std::move(name));
  return sections;
}

// The answer for a deleted page: 410 with deleted.html, or in plain text.
Response gone(const Services& s, const Request& r, const std::string& title,
              const model::Revision& deletion) {
  if (refuseIfOff(s.site, "deleted.html")) return http::error("410 page deleted", 410);
  return renderPage(s.site, "deleted",
                    {{"title", title}, {"time", model::FormatTime(deletion.time)}},
                    withSection(sectionsFor(checkAccess(s.site, r), true), "deleted"), 410);
}

// The longest page a view renders on its event loop (a few hundred microseconds at most).
constexpr std::size_t renderedOnTheLoop = 16 * 1024;

// The view of page p, with its backlinks (one look-up in the index).
Response showPage(const Services& s, model::Page& p, platform::templates::Sections sections) {
  std::vector<std::string> linking = s.index.backlinks(p.title);
  if (!linking.empty()) sections.push_back("backlinks");
  std::vector<platform::templates::Row> backlinks;
  for (std::string& source : linking) backlinks.push_back({{{"title", std::move(source)}}, {}, {}});
  platform::templates::Lists lists{{"backlink", std::move(backlinks)}};
  RenderedText body = addMarkdownValues(s.site, p.body, sections, lists);
  return renderPage(s.site, "view", {{"title", p.title}, {"body", p.body}}, std::move(sections),
                    200, lists, &body);
}

}  // namespace

Task<Response> viewHandler(const Services& s, Request& r, std::string title) {
  auto p = model::LoadPage(s.site, title);
  if (!p && p.error().isNotFound()) {
    if (auto moved = redirectIfRenamed(s.site, r, "/view/", title)) co_return *moved;
    if (auto deletion = model::Deletion(s.site, title)) co_return gone(s, r, title, *deletion);
    co_return http::redirect(r, "/edit/" + title, 302);
  }
  // A page that exists but can't be read now is never shown as a new, empty one.
  if (!p) co_return serverError(p.error());
  platform::templates::Sections sections = sectionsFor(checkAccess(s.site, r), true);
  // A short page renders in well under a millisecond, less than the trip to the pool and back;
  // a long one, or one of many links, takes a while: off the loop, so the loop's other
  // connections don't wait for it.
  if (p->body.size() <= renderedOnTheLoop) co_return showPage(s, *p, std::move(sections));
  co_return co_await s.pages.runAsync([&] { return showPage(s, *p, std::move(sections)); });
}

Task<Response> editHandler(const Services& s, Request& r, std::string title) {
  Access a = checkAccess(s.site, r);
  if (auto failed = checkError(a.ownerError())) co_return *failed;
  auto p = model::LoadPage(s.site, title);
  // An empty form for a page that exists would let a save wipe it.
  if (!p && !p.error().isNotFound()) co_return serverError(p.error());
  if (!p) {
    if (auto moved = redirectIfRenamed(s.site, r, "/edit/", title)) co_return *moved;
  }
  if (!a.mayEdit()) {
    // A visitor who followed a link to a page not written yet has nothing to sign in for.
    if (!p)
      co_return renderNotFound(s.site, {{"title", title}},
                               withSection(sectionsFor(a, true), "missing_page"));
    logRefusal(s.site, r, 302, "sign in to edit this site");
    co_return http::redirect(r, "/login/?next=/edit/" + title, 302);
  }
  // The edit carries the revision it began on, so that a save can tell a change made meanwhile.
  auto base = model::EditBase(s.site, title);
  if (!base) co_return serverError(base.error());
  // The owner's uploads, with the text that puts each in the page; an open site has none.
  platform::templates::Lists lists;
  platform::templates::Sections sections = sectionsFor(a, true);
  if (a.ownerEdited()) {
    std::vector<platform::templates::Row> uploads = uploadRows(s.uploads);
    if (!uploads.empty()) sections.push_back("uploads");
    lists.emplace_back("upload", std::move(uploads));
  }
  co_return renderPage(s.site, "edit",
                       {{"title", title}, {"body", p ? p->body : ""}, {"base", *base}}, sections,
                       200, lists);
}

Task<Response> previewHandler(const Services& s, Request& r, std::string title) {
  Access a = checkAccess(s.site, r);
  if (auto refused = refuseWrite(s.site, r, a)) co_return *refused;
  auto body = co_await http::formValue(r, "body");
  if (!body) co_return serverError(body.error());
  // The base goes back as it came, so that a save after the preview still sees a conflict.
  std::string base = givenField(r, "base").value_or("");
  co_return renderPage(s.site, "edit",
                       {{"title", title}, {"body", *body}, {"base", base}, {"preview", *body}},
                       withSection(sectionsFor(a, true), "previewing"));
}

Task<Response> saveHandler(const Services& s, Request& r, std::string title) {
  Access a = checkAccess(s.site, r);
  if (auto refused = refuseWrite(s.site, r, a)) co_return *refused;
  auto body = co_await http::formValue(r, "body");
  if (!body) co_return serverError(body.error());
  // Without a base (scripts, older templates, an empty field) the last save wins.
  std::optional<std::string> base = givenField(r, "base");
  model::Page p = model::NewPage(title, std::move(*body));
  // A save that can't be made now gives the form back with the text typed, on the same base.
  auto typedBack = [&](std::string section, int status) {
    return renderPage(s.site, "edit",
                      {{"title", title}, {"body", p.body}, {"base", base.value_or("")}},
                      withSection(sectionsFor(a, true), std::move(section)), status);
  };
  if (auto wait = limitFor(s.site, s.limits, r, LimitedAction::save)) {
    logRefusal(s.site, r, 429, "too many saves");
    co_return retryAfter(typedBack("slow_down", 429), *wait);
  }
  // A save waits on the disk; it runs off the event loop so other visitors never wait with it.
  // Named: gcc 12 frees a temporary in a co_await's expression twice.
  const model::Mark bySave;
  auto saved = co_await s.pages.saveAsync(p, base, bySave);
  if (!saved && saved.error().isNoSpace()) {
    logRefusal(s.site, r, 507, saved.error().text());
    co_return typedBack("no_space", 507);
  }
  if (!saved) co_return serverError(saved.error());
  if (saved->conflict) {
    // Nothing typed is lost: the form comes back with it, based on the newest revision now, so
    // that saving it again replaces that revision on purpose.
    std::string changed = "/diff/" + title + "?to=" + saved->newest;
    if (base.has_value() && model::IsRevisionId(*base)) changed += "&from=" + *base;
    co_return renderPage(
        s.site, "edit",
        {{"title", title}, {"body", p.body}, {"base", saved->newest}, {"diff", changed}},
        withSection(sectionsFor(a, true), "conflict"), 409);
  }
  s.index.afterSave();
  co_return http::redirect(r, "/view/" + title, 302);
}

}  // namespace controller
