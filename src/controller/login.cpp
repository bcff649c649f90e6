#include "controller/login.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "controller/access.h"
#include "controller/lockout.h"
#include "controller/pages.h"
#include "controller/proxies.h"
#include "controller/refusals.h"
#include "controller/render.h"
#include "controller/session.h"
#include "platform/http/client.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"
#include "platform/ip_range.h"
#include "platform/log.h"

namespace controller {
namespace {

namespace http = platform::http;
namespace bhttp = boost::beast::http;
using platform::Error;

// Answers what the path asks for when it is not the route's own: the folder without its
// slash goes to the folder, anything below it is not found.
bool answeredOtherPath(ResponseWriter& w, const Request& r, std::string_view route) {
  if (r.path == route) return false;
  if (r.path == route.substr(0, route.size() - 1)) {
    std::string target(route);
    if (!r.rawQuery.empty()) target += "?" + r.rawQuery;
    http::redirect(w, r, target, 301);
  } else {
    http::error(w, "404 page not found", 404);
  }
  return true;
}

void renderLogin(const Services& s, ResponseWriter& w, const Access& a, std::string next,
                 bool wrongPassword) {
  platform::templates::Sections sections = sectionsFor(a, false);
  if (wrongPassword) sections.emplace_back("wrong_password");
  renderPage(s.site, w, "login", {{"next", std::move(next)}}, sections, wrongPassword ? 401 : 200);
}

Task<void> logIn(const Services& s, ResponseWriter& w, Request& r, const Access& a) {
  if (refusedAsCrossSite(s.site, w, r)) co_return;
  const model::Owner* owner = a.owner();
  assert(owner);  // a login is tried only once .owner has been read
  const std::string client = clientAddressOf(s.site, r);
  auto parsedClient = platform::parseIpAddress(client);
  // Guesses count per client network, so an IPv6 client can't step through its /64.
  auto attempt = s.lockout.begin(parsedClient ? platform::clientNetwork(*parsedClient) : client);
  if (!attempt) {
    w.header().set(bhttp::field::retry_after, std::to_string(attempt.error().count()));
    http::error(w, "429 too many failed logins; try again later", 429);
    co_return;
  }
  auto password = co_await http::formValue(r, "password");
  if (!password) {
    checkError(password.error(), w);
    co_return;
  }
  std::string next = (co_await http::formValue(r, "next")).value_or("");
  std::optional<bool> right = co_await s.passwords.check(*owner, std::move(*password));
  if (!right) {
    w.header().set(bhttp::field::retry_after, "1");
    http::error(w, "503 too many logins at once; try again shortly", 503);
    co_return;
  }
  if (!*right) {
    platform::log::print("login failed from " + client);
    if (attempt->failed())
      platform::log::print("logins from " + client + " locked out for " +
                           std::to_string(loginLockoutWindow.count()) + " minutes after " +
                           std::to_string(maxLoginFailures) + " failures");
    renderLogin(s, w, a, std::move(next), true);
    co_return;
  }
  attempt->succeeded();
  auto epoch = s.sessions.LoadSessionEpoch();
  if (!epoch) {
    checkError(epoch.error(), w);
    co_return;
  }
  std::string token = makeSessionToken(*owner, Clock::now() + sessionLifetime, *epoch);
  w.header().set(bhttp::field::set_cookie, sessionCookie(token, viaHttps(s.site, r)));
  http::redirect(w, r, isLocalPath(next) ? next : "/", 302);
}

// On an open site the sign-in routes are no pages of their own: they answer as the home page
// always has. Otherwise only their own path is served. True when this answered the request.
Task<bool> answeredAsNoRoute(const Services& s, ResponseWriter& w, Request& r, const Access& a,
                             std::string_view path) {
  if (!a.ownerEdited()) {
    co_await homeHandler(s, w, r);
    co_return true;
  }
  co_return answeredOtherPath(w, r, path);
}

}  // namespace

Task<void> loginHandler(const Services& s, ResponseWriter& w, Request& r) {
  Access a = checkAccess(s.site, r);
  if (co_await answeredAsNoRoute(s, w, r, a, "/login/")) co_return;
  if (checkError(a.ownerError(), w)) co_return;
  if (r.method() == bhttp::verb::post) {
    co_await logIn(s, w, r, a);
    co_return;
  }
  if (r.method() != bhttp::verb::get && r.method() != bhttp::verb::head) {
    refuseMethod(s.site, w, r, "GET, HEAD, POST");
    co_return;
  }
  // The page takes no form body, so none is read: only the query string names next.
  auto next = http::queryValue(r, "next");
  renderLogin(s, w, a, next.value_or(""), false);
}

Task<void> logoutHandler(const Services& s, ResponseWriter& w, Request& r) {
  Access a = checkAccess(s.site, r);
  if (co_await answeredAsNoRoute(s, w, r, a, "/logout/")) co_return;
  if (r.method() != bhttp::verb::post) {
    refuseMethod(s.site, w, r, "POST");
    co_return;
  }
  if (refusedAsCrossSite(s.site, w, r)) co_return;
  // The owner's logout ends every session, in every browser; a visitor without a session
  // (anyone at all) only clears their own cookie. Clearing it needs nothing from .owner, so it
  // works even when the file is unusable.
  if (a.signedIn()) {
    Error ended = co_await s.sessions.EndAllSessionsAsync();
    if (checkError(ended, w)) co_return;
  }
  w.header().set(bhttp::field::set_cookie, endedSessionCookie(viaHttps(s.site, r)));
  http::redirect(w, r, "/", 302);
}

bool isLocalPath(std::string_view target) {
  if (target.size() < 1 || target[0] != '/') return false;
  if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) return false;
  return std::ranges::none_of(target, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return c == '\\' || byte <= 0x20 || byte == 0x7f;
  });
}

}  // namespace controller
