#include "controller/pages.h"

#include "controller/access.h"
#include "controller/refusals.h"
#include "controller/render.h"
#include "model/page.h"
#include "model/page_index.h"
#include "platform/blocking.h"
#include "platform/http/client.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;
using platform::Error;

Task<void> homeHandler(ResponseWriter& w, Request& r) {
  renderTemplate(w, "home", nullptr, sectionsFor(checkAccess(r), true));
  co_return;
}

Task<void> contactHandler(ResponseWriter& w, Request& r) {
  renderTemplate(w, "contact", nullptr, sectionsFor(checkAccess(r), false));
  co_return;
}

Task<void> viewHandler(ResponseWriter& w, Request& r, std::string title) {
  auto p = model::LoadPage(title);
  if (!p && p.error().isNotFound()) {
    http::redirect(w, r, "/edit/" + title, 302);
    co_return;
  }
  // A page that exists but can't be read now is never shown as a new, empty one.
  if (!p) {
    checkError(p.error(), w);
    co_return;
  }
  auto linking = co_await platform::runBlocking([&title] { return model::Backlinks(title); });
  platform::templates::Sections sections = sectionsFor(checkAccess(r), true);
  if (!linking.empty()) sections.push_back("backlinks");
  platform::templates::List backlinks{"backlink", {}};
  for (std::string& source : linking) backlinks.rows.push_back({{{"title", std::move(source)}}, {}, {}});
  renderTemplate(w, "view", &*p, sections, {std::move(backlinks)});
}

Task<void> editHandler(ResponseWriter& w, Request& r, std::string title) {
  Access a = checkAccess(r);
  if (checkError(a.ownerError(), w)) co_return;
  if (!a.mayEdit()) {
    logRefusal(r, 302, "sign in to edit this site");
    http::redirect(w, r, "/login/?next=/edit/" + title, 302);
    co_return;
  }
  auto p = model::LoadPage(title);
  if (!p && !p.error().isNotFound()) {
    // An empty form for a page that exists would let a save wipe it.
    checkError(p.error(), w);
    co_return;
  }
  model::Page page = p ? std::move(*p) : model::NewPage(title, "");
  renderTemplate(w, "edit", &page, sectionsFor(a, true));
}

Task<void> saveHandler(ResponseWriter& w, Request& r, std::string title) {
  Access a = checkAccess(r);
  if (refusedWrite(w, r, a)) co_return;
  auto body = co_await http::formValue(r, "body");
  if (!body) {
    checkError(body.error(), w);
    co_return;
  }
  model::Page p = model::NewPage(title, std::move(*body));
  // A save waits on the disk; it runs off the event loop so other visitors never wait with it.
  Error saved = co_await platform::runBlocking([&p] { return model::Save(p); });
  if (checkError(saved, w)) co_return;
  model::IndexAfterSave();
  http::redirect(w, r, "/view/" + title, 302);
}

}  // namespace controller
