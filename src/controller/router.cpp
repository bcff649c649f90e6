#include "controller/router.h"

#include <unistd.h>

#include "controller/access.h"
#include "controller/login.h"
#include "platform/blocking.h"
#include "platform/file.h"
#include "platform/http/client.h"
#include "platform/http/form.h"
#include "platform/http/mux.h"
#include "platform/http/reply.h"
#include "platform/templates.h"

namespace controller {
namespace http = platform::http;
using platform::Error;

namespace {

constexpr std::string_view tmplDir = "templates/";

// Answers 404 unless the path is an action word and a title, else runs fn with the title.
Task<void> guard(PageHandler fn, ResponseWriter& w, Request& r) {
  std::string title;
  if (!re2::RE2::FullMatch(r.path, validPath(), nullptr, &title)) {
    http::error(w, "404 page not found", 404);
    co_return;
  }
  co_await fn(w, r, std::move(title));
}

}  // namespace

const re2::RE2& validPath() {
  // Never destroyed: requests may still match while the process exits.
  static const re2::RE2& pattern = *new re2::RE2("^/(edit|save|view)/([a-zA-Z0-9]+)$");
  return pattern;
}

void Router() {
  http::handleFunc("/view/", makeHandler(viewHandler));
  http::handleFunc("/edit/", makeHandler(editHandler));
  http::handleFunc("/save/", makeHandler(saveHandler));
  http::handleFunc("/contact/", contactHandler);
  http::handleFunc("/contact/post", postContactHandler);
  http::handleFunc("/login/", loginHandler);
  http::handleFunc("/logout/", logoutHandler);
  // Without their slash they stay what they are on an open site, the home page, rather than the
  // router's redirect; an owner-edited site sends them on to the folder.
  http::handleFunc("/login", loginHandler);
  http::handleFunc("/logout", logoutHandler);
  http::handleFunc("/", homeHandler);
}

http::Handler makeHandler(PageHandler fn) {
  return [fn](ResponseWriter& w, Request& r) { return guard(fn, w, r); };
}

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
  renderTemplate(w, "view", &*p, sectionsFor(checkAccess(r), true));
}

Task<void> editHandler(ResponseWriter& w, Request& r, std::string title) {
  Access a = checkAccess(r);
  if (checkError(a.ownerError, w)) co_return;
  if (!a.mayEdit()) {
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
  if (checkError(a.ownerError, w)) co_return;
  if (a.ownerEdited && http::isCrossSite(r)) {
    http::error(w, "403 cross-site request refused", 403);
    co_return;
  }
  if (!a.mayEdit()) {
    http::error(w, "403 sign in to edit this site", 403);
    co_return;
  }
  auto body = co_await http::formValue(r, "body");
  if (!body) {
    checkError(body.error(), w);
    co_return;
  }
  model::Page p = model::NewPage(title, std::move(*body));
  // A save waits on the disk; it runs off the event loop so other visitors never wait with it.
  Error saved = co_await platform::runBlocking([&p] { return model::Save(p); });
  if (checkError(saved, w)) co_return;
  http::redirect(w, r, "/view/" + title, 302);
}

Task<void> postContactHandler(ResponseWriter& w, Request& r) {
  if (checkError(co_await http::parseForm(r), w)) co_return;
  service::Mail m = parseContactForm(r);
  Error sent = co_await service::Send(m);
  if (!sent.ok()) {
    http::error(w, "502 message could not be delivered", 502);
    co_return;
  }
  // One write, so concurrent echo lines never interleave. The mail went out, so a console that
  // can't take the echo changes nothing for the visitor.
  static_cast<void>(
      platform::writeAll(STDOUT_FILENO, "{" + m.from + " " + m.message + "}\n", "standard output"));
  renderTemplate(w, "contact_sent", nullptr, sectionsFor(checkAccess(r), false));
}

service::Mail parseContactForm(const Request& r) {
  const http::Values none;
  const http::Values& fields = r.postForm ? *r.postForm : none;
  return service::Mail{http::firstValue(fields, "email").value_or(""),
                       http::firstValue(fields, "message").value_or("")};
}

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
  auto page =
      platform::templates::render(getTmplName("base"), getTmplName(tmpl), data, sections);
  if (!page) {
    http::error(w, page.error().text(), 500);
    return;
  }
  w.writeHeader(status);
  w.write(*page);
}

bool checkError(const Error& err, ResponseWriter& w) {
  if (err.ok()) return false;
  http::error(w, err.text(), 500);
  return true;
}

}  // namespace controller
