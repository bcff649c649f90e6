#include "controller/login.h"

#include <algorithm>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "controller/access.h"
#include "controller/lockout.h"
#include "controller/pages.h"
#include "controller/render.h"
#include "controller/session.h"
#include "platform/blocking.h"
#include "platform/http/client.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace {

namespace http = platform::http;
namespace bhttp = boost::beast::http;

// Password checks run here, apart from saves: each takes 64 MiB for a tenth of a second, and
// two at a time keep that memory bounded however many logins come at once.
platform::asio::thread_pool& passwordPool() {
  // Never destroyed: a check may still be under way while the process exits.
  static platform::asio::thread_pool& pool = *new platform::asio::thread_pool(2);
  return pool;
}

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

bool refusedAsCrossSite(ResponseWriter& w, const Request& r) {
  if (!http::isCrossSite(r)) return false;
  http::error(w, "403 cross-site request refused", 403);
  return true;
}

void renderLogin(ResponseWriter& w, const Access& a, std::string next, bool wrongPassword) {
  platform::templates::Sections sections = sectionsFor(a, false);
  if (wrongPassword) sections.emplace_back("wrong_password");
  renderPage(w, "login", {{"next", std::move(next)}}, sections, wrongPassword ? 401 : 200);
}

Task<void> logIn(ResponseWriter& w, Request& r, const Access& a) {
  if (refusedAsCrossSite(w, r)) co_return;
  auto attempt = loginLockout().begin(http::clientAddress(r));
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
  const model::Owner& owner = *a.owner;
  bool right = co_await platform::runBlocking(
      passwordPool(), [&owner, &password] { return model::CheckPassword(owner, *password); });
  if (!right) {
    attempt->failed();
    renderLogin(w, a, std::move(next), true);
    co_return;
  }
  attempt->succeeded();
  std::string token = makeSessionToken(owner, Clock::now() + sessionLifetime);
  w.header().set(bhttp::field::set_cookie, sessionCookie(token, http::cameOverHttps(r)));
  http::redirect(w, r, isLocalPath(next) ? next : "/", 302);
}

// On an open site the sign-in routes are no pages of their own: they answer as the home page
// always has. Otherwise only their own path is served. True when this answered the request.
Task<bool> answeredAsNoRoute(ResponseWriter& w, Request& r, const Access& a,
                             std::string_view path) {
  if (!a.ownerEdited) {
    co_await homeHandler(w, r);
    co_return true;
  }
  co_return answeredOtherPath(w, r, path);
}

}  // namespace

Task<void> loginHandler(ResponseWriter& w, Request& r) {
  Access a = checkAccess(r);
  if (co_await answeredAsNoRoute(w, r, a, "/login/")) co_return;
  if (checkError(a.ownerError, w)) co_return;
  if (r.method() == bhttp::verb::post) {
    co_await logIn(w, r, a);
    co_return;
  }
  auto next = co_await http::formValue(r, "next");
  renderLogin(w, a, next.value_or(""), false);
}

Task<void> logoutHandler(ResponseWriter& w, Request& r) {
  Access a = checkAccess(r);
  if (co_await answeredAsNoRoute(w, r, a, "/logout/")) co_return;
  if (r.method() != bhttp::verb::post) {
    w.header().set(bhttp::field::allow, "POST");
    http::error(w, "405 method not allowed", 405);
    co_return;
  }
  if (refusedAsCrossSite(w, r)) co_return;
  // Ending a session needs nothing from .owner, so it works even when the file is unusable.
  w.header().set(bhttp::field::set_cookie, endedSessionCookie(http::cameOverHttps(r)));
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
