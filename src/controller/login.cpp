#include "controller/login.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "controller/access.h"
#include "controller/lockout.h"
#include "controller/pages.h"
#include "controller/proxies.h"
#include "controller/refusals.h"
#include "controller/render.h"
#include "controller/session.h"
#include "model/sessions.h"
#include "platform/blocking.h"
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

// Password checks run here, apart from saves: each takes 64 MiB for a tenth of a second, and
// two at a time keep that memory bounded however many logins come at once.
constexpr int passwordThreads = 2;
// Checks waiting their turn, past which a login is refused unhashed: a crowd of logins from
// many addresses must not keep the owner waiting for minutes.
constexpr int maxPasswordChecksWaiting = 16;

platform::asio::thread_pool& passwordPool() {
  // Never destroyed: a check may still be under way while the process exits.
  static platform::asio::thread_pool& pool = *new platform::asio::thread_pool(passwordThreads);
  return pool;
}

// Password checks running or waiting, across every event loop.
std::atomic<int> passwordChecks{0};

// A place in the password pool's queue, held for one check; none when the queue is full.
class PasswordCheckTicket {
 public:
  PasswordCheckTicket()
      : held_(passwordChecks.fetch_add(1) < passwordThreads + maxPasswordChecksWaiting) {}
  PasswordCheckTicket(const PasswordCheckTicket&) = delete;
  PasswordCheckTicket& operator=(const PasswordCheckTicket&) = delete;
  ~PasswordCheckTicket() { passwordChecks.fetch_sub(1); }
  bool held() const { return held_; }

 private:
  const bool held_;
};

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

void renderLogin(ResponseWriter& w, const Access& a, std::string next, bool wrongPassword) {
  platform::templates::Sections sections = sectionsFor(a, false);
  if (wrongPassword) sections.emplace_back("wrong_password");
  renderPage(w, "login", {{"next", std::move(next)}}, sections, wrongPassword ? 401 : 200);
}

Task<void> logIn(ResponseWriter& w, Request& r, const Access& a) {
  if (refusedAsCrossSite(w, r)) co_return;
  const model::Owner* owner = a.owner();
  assert(owner);  // a login is tried only once .owner has been read
  const std::string client = clientAddressOf(r);
  auto parsedClient = platform::parseIpAddress(client);
  // Guesses count per client network, so an IPv6 client can't step through its /64.
  auto attempt =
      loginLockout().begin(parsedClient ? platform::clientNetwork(*parsedClient) : client);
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
  PasswordCheckTicket ticket;
  if (!ticket.held()) {
    w.header().set(bhttp::field::retry_after, "1");
    http::error(w, "503 too many logins at once; try again shortly", 503);
    co_return;
  }
  bool right = co_await platform::runBlocking(
      passwordPool(), [owner, &password] { return model::CheckPassword(*owner, *password); });
  if (!right) {
    platform::log::print("login failed from " + client);
    if (attempt->failed())
      platform::log::print("logins from " + client + " locked out for " +
                           std::to_string(loginLockoutWindow.count()) + " minutes after " +
                           std::to_string(maxLoginFailures) + " failures");
    renderLogin(w, a, std::move(next), true);
    co_return;
  }
  attempt->succeeded();
  auto epoch = model::LoadSessionEpoch();
  if (!epoch) {
    checkError(epoch.error(), w);
    co_return;
  }
  std::string token = makeSessionToken(*owner, Clock::now() + sessionLifetime, *epoch);
  w.header().set(bhttp::field::set_cookie, sessionCookie(token, viaHttps(r)));
  http::redirect(w, r, isLocalPath(next) ? next : "/", 302);
}

// On an open site the sign-in routes are no pages of their own: they answer as the home page
// always has. Otherwise only their own path is served. True when this answered the request.
Task<bool> answeredAsNoRoute(ResponseWriter& w, Request& r, const Access& a,
                             std::string_view path) {
  if (!a.ownerEdited()) {
    co_await homeHandler(w, r);
    co_return true;
  }
  co_return answeredOtherPath(w, r, path);
}

}  // namespace

Task<void> loginHandler(ResponseWriter& w, Request& r) {
  Access a = checkAccess(r);
  if (co_await answeredAsNoRoute(w, r, a, "/login/")) co_return;
  if (checkError(a.ownerError(), w)) co_return;
  if (r.method() == bhttp::verb::post) {
    co_await logIn(w, r, a);
    co_return;
  }
  if (r.method() != bhttp::verb::get && r.method() != bhttp::verb::head) {
    refuseMethod(w, r, "GET, HEAD, POST");
    co_return;
  }
  // The page takes no form body, so none is read: only the query string names next.
  auto next = http::queryValue(r, "next");
  renderLogin(w, a, next.value_or(""), false);
}

Task<void> logoutHandler(ResponseWriter& w, Request& r) {
  Access a = checkAccess(r);
  if (co_await answeredAsNoRoute(w, r, a, "/logout/")) co_return;
  if (r.method() != bhttp::verb::post) {
    refuseMethod(w, r, "POST");
    co_return;
  }
  if (refusedAsCrossSite(w, r)) co_return;
  // The owner's logout ends every session, in every browser; a visitor without a session
  // (anyone at all) only clears their own cookie. Clearing it needs nothing from .owner, so it
  // works even when the file is unusable.
  if (a.signedIn()) {
    Error ended = co_await platform::runBlocking([] { return model::EndAllSessions(); });
    if (checkError(ended, w)) co_return;
  }
  w.header().set(bhttp::field::set_cookie, endedSessionCookie(viaHttps(r)));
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
