#include "controller/routes/login.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <optional>
#include <string>

#include "controller/auth/lockout.h"
#include "controller/auth/password.h"
#include "controller/auth/session.h"
#include "controller/policy/access.h"
#include "controller/policy/proxies.h"
#include "controller/policy/refusals.h"
#include "controller/render/render.h"
#include "controller/routes/home.h"
#include "model/sessions.h"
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

// The answer to a path that is not the route's own: the folder without its slash goes to the
// folder, anything below it is not found. Nothing for the route's own path.
std::optional<Response> answerOtherPath(const Request& r, std::string_view route) {
  if (r.path == route) return std::nullopt;
  if (r.path != route.substr(0, route.size() - 1)) return http::notFound();
  std::string target(route);
  if (!r.rawQuery.empty()) target += "?" + r.rawQuery;
  return http::redirect(r, target, 301);
}

Response renderLogin(const Services& s, const Access& a, std::string next, bool wrongPassword) {
  platform::templates::Sections sections = sectionsFor(a, false);
  if (wrongPassword) sections.emplace_back("wrong_password");
  return renderPage(s.site, "login", {{"next", std::move(next)}}, sections,
                    wrongPassword ? 401 : 200);
}

// The 429 or 503 reply for a login turned away unchecked, with the seconds to wait.
Response tryLater(std::string_view text, int status, std::chrono::seconds wait) {
  http::Fields header;
  header.set(bhttp::field::retry_after, std::to_string(wait.count()));
  return http::error(text, status, std::move(header));
}

Task<Response> logIn(const Services& s, Request& r, const Access& a) {
  if (auto crossSite = refuseCrossSite(s.site, r)) co_return *crossSite;
  const model::Owner* owner = a.owner();
  assert(owner);  // a login is tried only once .owner has been read
  const std::string client = clientAddressOf(s.site, r);
  auto parsedClient = platform::parseIpAddress(client);
  // Guesses count per client network, so an IPv6 client can't step through its /64.
  auto attempt = s.lockout.begin(parsedClient ? platform::clientNetwork(*parsedClient) : client);
  if (!attempt)
    co_return tryLater("429 too many failed logins; try again later", 429, attempt.error());
  auto password = co_await http::formValue(r, "password");
  if (!password) co_return serverError(password.error());
  std::string next = (co_await http::formValue(r, "next")).value_or("");
  std::optional<bool> right = co_await s.passwords.check(*owner, std::move(*password));
  if (!right)
    co_return tryLater("503 too many logins at once; try again shortly", 503,
                       std::chrono::seconds(1));
  if (!*right) {
    platform::log::print("login failed from " + client);
    if (attempt->failed())
      platform::log::print("logins from " + client + " locked out for " +
                           std::to_string(loginLockoutWindow.count()) + " minutes after " +
                           std::to_string(maxLoginFailures) + " failures");
    co_return renderLogin(s, a, std::move(next), true);
  }
  attempt->succeeded();
  auto epoch = s.sessions.epoch();
  if (!epoch) co_return serverError(epoch.error());
  std::string token = makeSessionToken(*owner, Clock::now() + sessionLifetime, *epoch);
  http::Fields header;
  header.set(bhttp::field::set_cookie, sessionCookie(token, viaHttps(s.site, r)));
  co_return http::redirect(r, isLocalPath(next) ? next : "/", 302, std::move(header));
}

// On an open site the sign-in routes are no pages of their own: they answer with the home page,
// as they always have. Otherwise only their own path is served. Nothing when the route is to
// answer.
Task<std::optional<Response>> answerAsNoRoute(const Services& s, Request& r, const Access& a,
                                              std::string_view path) {
  if (!a.ownerEdited()) co_return co_await homePage(s, r);
  co_return answerOtherPath(r, path);
}

}  // namespace

Task<Response> loginHandler(const Services& s, Request& r) {
  Access a = checkAccess(s.site, r);
  if (auto other = co_await answerAsNoRoute(s, r, a, "/login/")) co_return *other;
  if (auto failed = checkError(a.ownerError())) co_return *failed;
  if (r.method() == bhttp::verb::post) co_return co_await logIn(s, r, a);
  if (r.method() != bhttp::verb::get && r.method() != bhttp::verb::head)
    co_return refuseMethod(s.site, r, "GET, HEAD, POST");
  // The page takes no form body, so none is read: only the query string names next.
  auto next = http::queryValue(r, "next");
  co_return renderLogin(s, a, next.value_or(""), false);
}

Task<Response> logoutHandler(const Services& s, Request& r) {
  Access a = checkAccess(s.site, r);
  if (auto other = co_await answerAsNoRoute(s, r, a, "/logout/")) co_return *other;
  if (r.method() != bhttp::verb::post) co_return refuseMethod(s.site, r, "POST");
  if (auto crossSite = refuseCrossSite(s.site, r)) co_return *crossSite;
  // The owner's logout ends every session, in every browser; a visitor without a session
  // (anyone at all) only clears their own cookie. Clearing it needs nothing from .owner, so it
  // works even when the file is unusable.
  if (a.signedIn()) {
    Error ended = co_await s.sessions.endAllAsync();
    if (auto failed = checkError(ended)) co_return *failed;
  }
  http::Fields header;
  header.set(bhttp::field::set_cookie, endedSessionCookie(viaHttps(s.site, r)));
  co_return http::redirect(r, "/", 302, std::move(header));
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
