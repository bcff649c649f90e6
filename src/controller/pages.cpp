#include "controller/pages.h"

#include "controller/access.h"
#include "controller/refusals.h"
#include "controller/render.h"
#include "model/history.h"
#include "model/page.h"
#include "model/page_index.h"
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

}  // namespace

Task<void> homeHandler(const Services& s, ResponseWriter& w, Request& r) {
  renderTemplate(s.site, w, "home", nullptr, sectionsFor(checkAccess(s.site, r), true));
  co_return;
}

Task<void> contactHandler(const Services& s, ResponseWriter& w, Request& r) {
  renderTemplate(s.site, w, "contact", nullptr, sectionsFor(checkAccess(s.site, r), false));
  co_return;
}

Task<void> viewHandler(const Services& s, ResponseWriter& w, Request& r, std::string title) {
  auto p = model::LoadPage(s.site, title);
  if (!p && p.error().isNotFound()) {
    http::redirect(w, r, "/edit/" + title, 302);
    co_return;
  }
  // A page that exists but can't be read now is never shown as a new, empty one.
  if (!p) {
    checkError(p.error(), w);
    co_return;
  }
  std::vector<std::string> linking = s.index.Backlinks(title);
  platform::templates::Sections sections = sectionsFor(checkAccess(s.site, r), true);
  if (!linking.empty()) sections.push_back("backlinks");
  std::vector<platform::templates::Row> backlinks;
  for (std::string& source : linking) backlinks.push_back({{{"title", std::move(source)}}, {}, {}});
  renderTemplate(s.site, w, "view", &*p, sections, {{"backlink", std::move(backlinks)}});
}

Task<void> editHandler(const Services& s, ResponseWriter& w, Request& r, std::string title) {
  Access a = checkAccess(s.site, r);
  if (checkError(a.ownerError(), w)) co_return;
  if (!a.mayEdit()) {
    logRefusal(s.site, r, 302, "sign in to edit this site");
    http::redirect(w, r, "/login/?next=/edit/" + title, 302);
    co_return;
  }
  auto p = model::LoadPage(s.site, title);
  if (!p && !p.error().isNotFound()) {
    // An empty form for a page that exists would let a save wipe it.
    checkError(p.error(), w);
    co_return;
  }
  // The edit carries the revision it began on, so that a save can tell a change made meanwhile.
  auto base = model::EditBase(s.site, title);
  if (!base) {
    checkError(base.error(), w);
    co_return;
  }
  renderPage(s.site, w, "edit", {{"title", title}, {"body", p ? p->body : ""}, {"base", *base}},
             sectionsFor(a, true));
}

Task<void> saveHandler(const Services& s, ResponseWriter& w, Request& r, std::string title) {
  Access a = checkAccess(s.site, r);
  if (refusedWrite(s.site, w, r, a)) co_return;
  auto body = co_await http::formValue(r, "body");
  if (!body) {
    checkError(body.error(), w);
    co_return;
  }
  // Without a base (scripts, older templates, an empty field) the last save wins.
  std::optional<std::string> base = givenField(r, "base");
  model::Page p = model::NewPage(title, std::move(*body));
  // A save waits on the disk; it runs off the event loop so other visitors never wait with it.
  auto saved = co_await s.pages.SaveAsync(p, base);
  if (!saved) {
    checkError(saved.error(), w);
    co_return;
  }
  if (saved->conflict) {
    // Nothing typed is lost: the form comes back with it, based on the newest revision now, so
    // that saving it again replaces that revision on purpose.
    std::string changed = "/diff/" + title + "?to=" + saved->newest;
    if (base.has_value() && model::IsRevisionId(*base)) changed += "&from=" + *base;
    renderPage(s.site, w, "edit",
               {{"title", title}, {"body", p.body}, {"base", saved->newest}, {"diff", changed}},
               withSection(sectionsFor(a, true), "conflict"), 409);
    co_return;
  }
  s.index.afterSave();
  http::redirect(w, r, "/view/" + title, 302);
}

}  // namespace controller
