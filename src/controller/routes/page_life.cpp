/*
 * Renames and deletes pages along one shared path: the site's template switches the route on, GET
 * or HEAD gets the form, and any other method must pass refuseChange before the model is called.
 * The model's work goes through s.pages.runAsync, and its result is read in two layers, first for
 * an error and then for a refusal or a missing page. Only after the change has succeeded does
 * s.index.afterSave() run, followed by a 302 to the page's view.
 */
#include "controller/routes/page_life.h"

#include "controller/policy/access.h"
#include "controller/policy/rate_limits.h"
#include "controller/policy/refusals.h"
#include "controller/render/render.h"
#include "model/page_life.h"
#include "model/title.h"
#include "platform/fs/file.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;
namespace bhttp = boost::beast::http;

namespace {

bool isForm(const Request& r) {
  return r.method() == bhttp::verb::get || r.method() == bhttp::verb::head;
}

// The reply for a form that only an editor may open, or nothing when this visitor may.
std::optional<Response> refuseForm(const Services& s, const Request& r, const Access& a) {
  // An error with .owner is answered before mayEdit() is asked, so such a visitor gets the error
  // and not a trip to the login page.
  if (auto failed = checkError(a.ownerError())) return failed;
  if (a.mayEdit()) return std::nullopt;
  logRefusal(s.site, r, 302, "sign in to edit this site");
  return http::redirect(r, "/login/?next=" + r.path, 302);
}

// The checks before a change of a page's life: a save's (its rate limit too), and POST on every
// site, since the same path opens the form.
std::optional<Response> refuseChange(const Services& s, const Request& r, const Access& a) {
  // The order matters: the limiter is asked last, so a request turned down for its access or its
  // method never reaches it.
  if (auto refused = refuseWrite(s.site, r, a)) return refused;
  if (r.method() != bhttp::verb::post) return refuseMethod(s.site, r, "GET, HEAD, POST");
  return refuseIfLimited(s.site, s.limits, r, LimitedAction::save);
}

// Whether the site shows its pages as Markdown: its view template renders the text so. Then a
// [[link]] inside code is code, and a rename's link update leaves it alone.
bool pagesAreMarkdown(const model::Site& site) {
  auto view = platform::readFile(site.templatesDir() + "view.html");
  // A view template that can't be read counts as not Markdown. The match is on the tail of a
  // placeholder, so the field name before the colon doesn't matter.
  return view && view->find(":x-markdown}}") != std::string::npos;
}

std::string_view refusalName(model::RenameRefusal refusal) {
  switch (refusal) {
    case model::RenameRefusal::exists:
      return "exists";
    case model::RenameRefusal::same:
      return "same";
    case model::RenameRefusal::missing:
      return "missing";
  }
  return "missing";
}

}  // namespace

Task<Response> renameHandler(const Services& s, Request& r, std::string title) {
  if (auto off = refuseIfOff(s.site, "rename.html")) co_return *off;
  Access a = checkAccess(s.site, r);
  if (isForm(r)) {
    if (auto refused = refuseForm(s, r, a)) co_return *refused;
    co_return renderPage(s.site, "rename", {{"title", title}, {"to", ""}}, sectionsFor(a, true));
  }
  if (auto refused = refuseChange(s, r, a)) co_return *refused;
  auto to = co_await http::formValue(r, "to");
  if (!to) co_return serverError(to.error());
  if (!model::IsTitle(*to)) co_return http::error("400 a title is letters and digits", 400);
  auto links = co_await http::formValue(r, "links");
  if (!links) co_return serverError(links.error());
  // Only the exact value "update" turns this on; a field with other text leaves the links as they
  // are.
  const bool updateLinks = *links == "update";
  auto renamed = co_await s.pages.runAsync(
      [&s, &title, &to] { return model::RenamePage(s.site, title, *to); });
  if (!renamed) co_return serverError(renamed.error());
  // A set inner value means the rename was refused: for RenameRefusal::exists the form returns
  // with 409, the section "exists" and the typed title still in "to".
  if (*renamed) {
    co_return renderPage(
        s.site, "rename", {{"title", title}, {"to", *to}},
        [&] {
          auto sections = sectionsFor(a, true);
          sections.emplace_back(refusalName(**renamed));
          return sections;
        }(),
        409);
  }
  if (updateLinks) {
    auto updated = co_await s.pages.runAsync([&s, &title, &to]() {
      auto linking = s.index.linkingNow(title);
      // The lambda's return type is deduced, so this early return spells out the full Result to
      // agree with the one from UpdateLinks.
      if (!linking)
        return platform::Result<std::vector<std::string>>(std::unexpected(linking.error()));
      return model::UpdateLinks(s.pages, title, *to, *linking, pagesAreMarkdown(s.site));
    });
    if (!updated) co_return serverError(updated.error());
  }
  s.index.afterSave();
  co_return http::redirect(r, "/view/" + *to, 302);
}

Task<Response> deleteHandler(const Services& s, Request& r, std::string title) {
  if (auto off = refuseIfOff(s.site, "delete.html")) co_return *off;
  Access a = checkAccess(s.site, r);
  if (isForm(r)) {
    if (auto refused = refuseForm(s, r, a)) co_return *refused;
    co_return renderPage(s.site, "delete", {{"title", title}}, sectionsFor(a, true));
  }
  if (auto refused = refuseChange(s, r, a)) co_return *refused;
  auto deleted =
      co_await s.pages.runAsync([&s, &title] { return model::DeletePage(s.site, title); });
  if (!deleted) co_return serverError(deleted.error());
  if (!*deleted) co_return http::notFound();
  s.index.afterSave();
  // The view of the title just deleted is where viewHandler looks up the deletion and answers 410.
  co_return http::redirect(r, "/view/" + title, 302);
}

}  // namespace controller
