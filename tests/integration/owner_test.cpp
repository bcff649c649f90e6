// Owner-edited sites through real requests to build/brindle: a copy of the sample site whose
// owner set a password with build/brindle-passwd, visitors with and without a session, the
// login with its lockout and the refusal of cross-site posts, and a .owner that can't be used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "controller/auth/session.h"
#include "platform/crypto/crypto.h"
#include "support/content_types.h"
#include "support/http_client.h"
#include "support/is_ok.h"
#include "support/matches.h"
#include "support/passwd.h"
#include "support/server_process.h"

namespace ts = test_support;
namespace fs = std::filesystem;
using ts::formEncode;
using ts::htmlType;
using ts::request;
using ts::textType;
using ts::urlEncoded;
using namespace std::chrono_literals;

namespace {

// Plays visitors and the owner over HTTP against server processes working on a copy of the sample
// site. The .owner file written by the password program is the state all of it turns on: the
// server, any second process on the same folder and the tests themselves read it. A session
// travels as a token: tokenOf takes it from the login's Set-Cookie, a Visitor keeps it, and each
// later request sends it back as a cookie. Refusals are mostly checked twice, by status and by the
// stored page on disk, so that a write behind a refusal would show.
const std::string password = "correct horse battery";
const std::string welcomeText = "Welcome to Brindle.";

// The line ends in CRLF because header strings here are raw lines that callers join by plain
// concatenation.
std::string cookie(const std::string& token) { return "Cookie: brindle_session=" + token + "\r\n"; }

// The token a login's Set-Cookie carries, or "".
std::string tokenOf(const ts::HttpResponse& res) {
  // The match refers into value, so the header is kept in a variable first. The token runs up to
  // the first semicolon; a missing cookie and one cleared by a logout both give "".
  std::smatch m;
  std::string value = res.header("set-cookie");
  if (!std::regex_search(value, m, std::regex("^brindle_session=([^;]*)"))) return "";
  return m[1];
}

bool showsEditButton(const std::string& html) {
  return html.find(">Edit this page</a>") != std::string::npos;
}
bool showsSignOut(const std::string& html) {
  return html.find(">Sign out</button>") != std::string::npos;
}
// The needle starts at the footer tag, so the same sentence in a page's text would not count.
bool saysOwnerEdits(const std::string& html) {
  return html.find("<footer>Pages on this site are plain text that only its owner may edit.") !=
         std::string::npos;
}

// Requests to one server, with a session cookie when there is one.
struct Visitor {
  // Each visitor has its own port, so one token can be tried on two processes that serve the same
  // folder.
  int port;
  std::string token = "";

  // An empty token sends no Cookie header at all, which is different from sending an empty cookie.
  std::string session() const { return token.empty() ? "" : cookie(token); }
  ts::HttpResponse get(const std::string& target, const std::string& headers = "") const {
    return request(port, "GET", target, "", session() + headers);
  }
  ts::HttpResponse save(const std::string& title, const std::string& text,
                        const std::string& headers = "") const {
    return request(port, "POST", "/save/" + title, "body=" + formEncode(text),
                   urlEncoded + session() + headers);
  }
  // The session goes along here too, so a visitor who is already signed in can sign in again.
  ts::HttpResponse login(const std::string& pass, const std::string& next = "",
                         const std::string& headers = "") const {
    return request(port, "POST", "/login/",
                   "password=" + formEncode(pass) + "&next=" + formEncode(next),
                   urlEncoded + session() + headers);
  }
  ts::HttpResponse logout(const std::string& headers = "") const {
    return request(port, "POST", "/logout/", "", session() + headers);
  }
};

// A running copy of the sample site whose owner has set a password.
class OwnerSite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(running.ready) << running.server.standardError();
    // The tests make session tokens in their own process, so the crypto library has to be ready
    // here as well as in the server.
    ASSERT_THAT(platform::crypto::initialize(), ts::IsOk());
    // The server is already running as an open site at this point; the owner appears under it
    // without a restart.
    setPassword(password);
  }

  // Tests also call this midway to replace the password. A failed ASSERT returns from this helper
  // alone, and the caller goes on.
  void setPassword(const std::string& newPassword) {
    ts::ProgramResult run = ts::runPasswd(site.dir.path(), newPassword + "\n");
    ASSERT_EQ(run.status, 0) << run.errors;
  }
  // Reads the file from disk, so that a check of what was saved doesn't rely on the server's own
  // view of it.
  std::string stored(const std::string& title) const {
    return site.dir.read("data/" + title + ".txt");
  }
  // Expects .owner to exist and to end in one newline. The first value is the content without that
  // newline, the second is the whole content; both must match what the server reads, or the tokens
  // made from them would not be accepted.
  model::Owner owner() const {
    std::string content = site.dir.read(".owner");
    return model::Owner{content.substr(0, content.size() - 1), content};
  }
  // A visitor who logged in with the password.
  Visitor signedIn(int onPort = 0) const {
    // A port of 0 stands for the fixture's own server. A failed login is not reported here: the
    // visitor just comes back with an empty token.
    Visitor v{onPort ? onPort : site.port};
    v.token = tokenOf(v.login(password));
    return v;
  }

  ts::RunningSite running;
  // The order of these members matters: site refers into running, and anyone takes its port from
  // site, so each must be declared after the one it uses.
  ts::SiteCopy& site = running.site;
  Visitor anyone{site.port};
};

}  // namespace

TEST(OpenSite, HasNoLoginAndAnyVisitorMayEditFromAnywhere) {
  ts::RunningSite s;
  ASSERT_TRUE(s.ready) << s.server.standardError();
  // Serves as the yardstick for the paths below: with no owner, the login and logout addresses
  // must look exactly like this.
  const std::string home = request(s.port(), "GET", "/").body;
  for (std::string path : {"/login/", "/login", "/logout/", "/logout", "/login/x"}) {
    for (std::string method : {"GET", "POST"}) {
      auto res = request(s.port(), method, path, "password=" + password, urlEncoded);
      EXPECT_EQ(res.status, 200) << method << " " << path;
      EXPECT_EQ(res.body, home) << method << " " << path;  // what any unknown path shows
      EXPECT_FALSE(res.has("set-cookie")) << method << " " << path;
    }
  }
  auto view = request(s.port(), "GET", "/view/Welcome");
  EXPECT_TRUE(showsEditButton(view.body));
  EXPECT_FALSE(showsSignOut(view.body));
  EXPECT_NE(view.body.find("that any visitor may edit.</footer>"), std::string::npos);

  // Another site can't make a reader's browser write a page or mail the owner, on an open site
  // too; a request that says nothing of its origin (a script, an older browser) goes through.
  const std::string before = s.site.dir.read("data/Welcome.txt");
  // The fields hold both a page body and an email with a message, so one string suits every
  // target, as a request body or as a query.
  const std::string fields = "body=defaced&email=a%40b.example&message=hi";
  const struct {
    std::string method, target, body;
  } writes[] = {
      {"POST", "/save/Welcome", fields},
      {"POST", "/contact/post", fields},
      {"GET", "/contact/post?" + fields, ""},  // an <img> on the other site's page
  };
  for (std::string crossSite :
       {"Origin: https://evil.example\r\n", "Sec-Fetch-Site: cross-site\r\n"}) {
    // Three writes with two kinds of header make six requests, each of which must get the same
    // refusal.
    for (const auto& w : writes) {
      auto res = request(s.port(), w.method, w.target, w.body, urlEncoded + crossSite);
      EXPECT_EQ(res.status, 403) << w.method << " " << w.target << " " << crossSite;
      EXPECT_EQ(res.body, "403 cross-site request refused\n") << w.method << " " << w.target;
    }
  }
  // The request carried its fields in the query, yet the logged line has the bare path.
  EXPECT_TRUE(
      s.server.waitForLog("403 GET /contact/post from 127.0.0.1: cross-site request refused"));
  EXPECT_EQ(s.site.dir.read("data/Welcome.txt"), before);
  EXPECT_TRUE(
      s.server.waitForLog("403 POST /contact/post from 127.0.0.1: cross-site request refused"));
  // This has the same shape as the refused save, without the header that names another site, and
  // the plus sign arrives as a space.
  auto save = request(s.port(), "POST", "/save/Welcome", "body=from+afar", urlEncoded);
  EXPECT_EQ(save.status, 302);
  EXPECT_EQ(s.site.dir.read("data/Welcome.txt"), "from afar");
  // On an open site a plain link may save. With an owner the same request is answered 405, as
  // WritesArePostOnly checks.
  EXPECT_EQ(request(s.port(), "GET", "/save/Welcome?body=by+link").status, 302);
  EXPECT_EQ(s.site.dir.read("data/Welcome.txt"), "by link");
}

TEST_F(OwnerSite, WithoutASessionThePagesAreReadOnly) {
  const std::string before = stored("Welcome");
  // The redirect names the page in next, so that the login can send the visitor on to it.
  auto edit = anyone.get("/edit/Welcome");
  EXPECT_EQ(edit.status, 302);
  EXPECT_EQ(edit.header("location"), "/login/?next=/edit/Welcome");

  auto missing = anyone.get("/view/Garden");
  EXPECT_EQ(missing.header("location"), "/edit/Garden");
  // Nothing to sign in for: the page is not there.
  auto absent = anyone.get("/edit/Garden");
  EXPECT_EQ(absent.status, 404);
  EXPECT_NE(absent.body.find("There is no page called Garden"), std::string::npos) << absent.body;

  // A save without a session gets a plain 403 and not a redirect to the login form, and the text
  // sent with it is dropped.
  auto save = anyone.save("Welcome", "defaced");
  EXPECT_EQ(save.status, 403);
  EXPECT_EQ(save.header("content-type"), textType);
  EXPECT_EQ(save.body, "403 sign in to edit this site\n");
  EXPECT_EQ(stored("Welcome"), before);
  EXPECT_TRUE(running.server.waitForLog(
      "403 POST /save/Welcome from 127.0.0.1: sign in to edit this site"));
  // Asking to view and to edit the missing page must not have created it.
  EXPECT_FALSE(fs::exists(site.dir.path() / "data/Garden.txt"));

  // The footer tells who may edit, and neither button shows, on a stored page, the home page and
  // the contact page alike.
  for (std::string path : {"/view/Welcome", "/", "/contact/"}) {
    auto page = anyone.get(path);
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_FALSE(showsEditButton(page.body)) << path;
    EXPECT_FALSE(showsSignOut(page.body)) << path;
    EXPECT_TRUE(saysOwnerEdits(page.body)) << path;
  }
  EXPECT_NE(anyone.get("/view/Welcome").body.find(welcomeText), std::string::npos);

  // The form takes next from the query into a hidden field, so it comes back with the password.
  auto form = anyone.get("/login/?next=/edit/Welcome");
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.header("content-type"), htmlType);
  EXPECT_NE(form.body.find("<form action=\"/login/\" method=\"post\">"), std::string::npos);
  EXPECT_NE(form.body.find("<input type=\"password\" name=\"password\""), std::string::npos);
  EXPECT_NE(form.body.find("<input type=\"hidden\" name=\"next\" value=\"/edit/Welcome\">"),
            std::string::npos)
      << form.body;
  // The quote is escaped, so the value can't end its attribute early and add a tag of its own.
  EXPECT_NE(anyone.get("/login/?next=\"><script>").body.find("value=\"&quot;&gt;&lt;script&gt;\""),
            std::string::npos);

  // Adding the missing slash has to keep the query, or the way back would be lost in the redirect.
  auto bare = anyone.get("/login?next=/edit/Welcome");
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.header("location"), "/login/?next=/edit/Welcome");
  EXPECT_EQ(anyone.get("/login/more").status, 404);
  // Signing out takes a POST, so merely following a link can't end a session.
  auto logoutByGet = anyone.get("/logout/");
  EXPECT_EQ(logoutByGet.status, 405);
  EXPECT_EQ(logoutByGet.header("allow"), "POST");
}

TEST_F(OwnerSite, TheRightPasswordStartsASessionThatMayEditAndSave) {
  auto wrong = anyone.login("wrong password", "/edit/Welcome");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.header("content-type"), htmlType);
  EXPECT_FALSE(wrong.has("set-cookie"));
  EXPECT_NE(wrong.body.find("That password is not the owner's."), std::string::npos);
  // The way back survives a wrong password, so a second try still leads to the page first asked
  // for.
  EXPECT_NE(wrong.body.find("name=\"next\" value=\"/edit/Welcome\""), std::string::npos);
  // The message belongs to the answer to the failed post; a form fetched afterwards starts without
  // it.
  EXPECT_EQ(anyone.get("/login/").body.find("That password is not"), std::string::npos);

  auto right = anyone.login(password, "/edit/Welcome");
  EXPECT_EQ(right.status, 302);
  EXPECT_EQ(right.header("location"), "/edit/Welcome");
  // A token is an expiry time in seconds, a dot and 64 hex digits. Max-Age is in seconds as well:
  // 2592000 / 86400 = 30 days. The whole header has to match, so Secure must be absent over plain
  // HTTP.
  EXPECT_TRUE(std::regex_match(
      right.header("set-cookie"),
      std::regex("brindle_session=[0-9]{10}\\.[0-9a-f]{64}; Max-Age=2592000; Path=/; HttpOnly; "
                 "SameSite=Strict")))
      << right.header("set-cookie");

  Visitor owner{site.port, tokenOf(right)};
  auto edit = owner.get("/edit/Welcome");
  EXPECT_EQ(edit.status, 200);
  EXPECT_NE(edit.body.find("<form action=\"/save/Welcome\" method=\"post\">"), std::string::npos);
  EXPECT_TRUE(showsSignOut(edit.body));
  EXPECT_EQ(owner.save("Welcome", "by the owner").status, 302);
  EXPECT_EQ(stored("Welcome"), "by the owner");
  auto view = owner.get("/view/Welcome");
  EXPECT_TRUE(showsEditButton(view.body));
  EXPECT_TRUE(showsSignOut(view.body));
  EXPECT_TRUE(saysOwnerEdits(view.body));
  EXPECT_TRUE(showsSignOut(owner.get("/").body));

  // Signing in again while signed in gives a fresh session.
  EXPECT_EQ(owner.login(password, "/").status, 302);

  auto out = owner.logout();
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.header("location"), "/");
  // An empty value with Max-Age=0 makes the browser drop the cookie. Path has to be the one the
  // login used, since a browser keeps cookies of different paths apart.
  EXPECT_EQ(out.header("set-cookie"),
            "brindle_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict");

  // Behind the proxy over HTTPS the cookies are for HTTPS only.
  const std::string https = "X-Forwarded-Proto: https\r\n";
  EXPECT_TRUE(anyone.login(password, "/", https).header("set-cookie").ends_with("; Secure"));
  // The logout above has already ended this session, but signing out still answers with the
  // clearing cookie.
  EXPECT_TRUE(owner.logout(https).header("set-cookie").ends_with("; Secure"));
}

TEST_F(OwnerSite, AlteredExpiredAndForeignSessionsAreNoSessions) {
  // The token is made here from the content of .owner, without a login, which lets the cases below
  // choose their own expiry times and keys.
  const std::string valid = controller::makeSessionToken(owner(), controller::Clock::now() + 1h);
  // A token made this way must be accepted first; otherwise the refusals below could come from the
  // way it was made.
  ASSERT_EQ(Visitor(site.port, valid).get("/edit/Welcome").status, 200);

  ts::TempDir elsewhere;  // another site, the same password: another salt, another key
  elsewhere.write("templates/base.html", "");
  elsewhere.write("data/Welcome.txt", "");
  ASSERT_EQ(ts::runPasswd(elsewhere.path(), password + "\n").status, 0);
  std::string otherContent = elsewhere.read(".owner");
  model::Owner other{otherContent.substr(0, otherContent.size() - 1), otherContent};

  std::string altered = valid;
  // The last digit becomes 0, or 1 if it was 0 already, so the token always differs from the valid
  // one while its length and form stay right.
  altered.back() = altered.back() == '0' ? '1' : '0';
  struct Case {
    std::string name, token;
  };
  // The second case adds 86400 * 365 = 31,536,000 seconds to the number before the dot and leaves
  // the rest alone: 1700000000.ab would become 1731536000.ab. It fails because the digits after
  // the dot also cover the expiry.
  const std::vector<Case> cases = {
      {"expired", controller::makeSessionToken(owner(), controller::Clock::now() - 1s)},
      {"a later expiry under the old MAC",
       std::to_string(std::stoll(valid.substr(0, valid.find('.'))) + 86400 * 365) +
           valid.substr(valid.find('.'))},
      {"a MAC digit changed", altered},
      {"made under another .owner",
       controller::makeSessionToken(other, controller::Clock::now() + 1h)},
      {"not a token", "owner"},
  };
  const std::string before = stored("Welcome");
  for (const auto& c : cases) {
    Visitor v{site.port, c.token};
    // A bad token is treated like none: the editor leads to the login, a save is refused and the
    // page stays readable without its button.
    EXPECT_EQ(v.get("/edit/Welcome").status, 302) << c.name;
    EXPECT_EQ(v.save("Welcome", "defaced").status, 403) << c.name;
    EXPECT_FALSE(showsEditButton(v.get("/view/Welcome").body)) << c.name;
  }
  EXPECT_EQ(stored("Welcome"), before);
}

TEST_F(OwnerSite, ASessionOutlivesARestartHoldsOnEveryProcessAndEndsWithANewPassword) {
  Visitor owner = signedIn();
  ASSERT_FALSE(owner.token.empty());

  // SIGKILL gives the server no chance to write anything down, so a session that still works
  // afterwards can't depend on what the process held in memory.
  ASSERT_EQ(::kill(running.server.pid(), SIGKILL), 0);
  // The old process has to be gone before the new one starts, because both use the same port.
  ASSERT_TRUE(running.server.waitForExit().has_value());
  ts::ServerProcess restarted(site.dir.path());
  ASSERT_TRUE(restarted.waitForPort(site.port)) << restarted.standardError();
  int otherPort = ts::freePort();
  // Serves the same folder on a port of its own, at the same time as the restarted server.
  ts::ServerProcess second(site.dir.path(), {"PORT=" + std::to_string(otherPort)});
  ASSERT_TRUE(second.waitForPort(otherPort)) << second.standardError();
  // Carries the token from the first server and never logs in here.
  Visitor there{otherPort, owner.token};

  EXPECT_EQ(owner.get("/edit/Welcome").status, 200);
  EXPECT_EQ(there.get("/edit/Welcome").status, 200);
  EXPECT_EQ(there.save("Welcome", "saved on the second process").status, 302);
  EXPECT_EQ(stored("Welcome"), "saved on the second process");

  // Replacing .owner ends the sessions made under the old one. Both processes must notice it on
  // their next request, with no restart.
  setPassword("a brand new password");
  EXPECT_EQ(owner.get("/edit/Welcome").status, 302);
  EXPECT_EQ(there.save("Welcome", "too late").status, 403);
  EXPECT_EQ(anyone.login(password).status, 401);
  Visitor renewed{otherPort};
  EXPECT_EQ(tokenOf(renewed.login("a brand new password")).empty(), false);

  // Without .owner the site is open again at once, on both.
  fs::remove(site.dir.path() / ".owner");
  EXPECT_EQ(anyone.get("/edit/Welcome").status, 200);
  // This visitor has no token, and the save goes through because there is no owner any more.
  EXPECT_EQ(Visitor{otherPort}.save("Welcome", "open again").status, 302);
}

TEST_F(OwnerSite, ALoginSendsTheVisitorOnOnlyToAPathOnThisSite) {
  struct Case {
    std::string next, location;
  };
  // A location starting with // names another host, and browsers read a backslash there as a
  // slash. A line break would end the header and begin a new one. All of these fall back to the
  // home page, and the login itself still succeeds.
  const std::vector<Case> cases = {
      {"/edit/Welcome", "/edit/Welcome"},
      {"/view/Welcome?x=1", "/view/Welcome?x=1"},
      {"", "/"},
      {"//evil.example/", "/"},
      {"/\\evil.example", "/"},
      {"https://evil.example/", "/"},
      {"/view/A\r\nSet-Cookie: x=1", "/"},
  };
  for (const auto& c : cases) {
    auto res = anyone.login(password, c.next);
    EXPECT_EQ(res.status, 302) << c.next;
    EXPECT_EQ(res.header("location"), c.location) << c.next;
    EXPECT_FALSE(tokenOf(res).empty()) << c.next;
    // Counting the headers shows that the line break in the last case did not bring in a second
    // cookie.
    EXPECT_EQ(res.headers.count("set-cookie"), 1u) << c.next;
  }
}

TEST_F(OwnerSite, CrossSitePostsAreRefusedAndChangeNothing) {
  Visitor owner = signedIn();
  // The origin a browser would send for this very server: scheme, address and port, with no slash
  // at the end.
  const std::string self = "Origin: http://127.0.0.1:" + std::to_string(site.port) + "\r\n";
  struct Case {
    std::string name, headers;
    int status;
  };
  // In the fourth case the two headers disagree: the origin matches but the fetch is marked
  // cross-site, and the refusal wins.
  const std::vector<Case> cases = {
      {"another host", "Origin: https://evil.example\r\n", 403},
      {"an opaque origin", "Origin: null\r\n", 403},
      {"a cross-site fetch", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"a cross-site fetch from this origin", self + "Sec-Fetch-Site: cross-site\r\n", 403},
      {"this origin", self, 302},
      {"a same-origin fetch", self + "Sec-Fetch-Site: same-origin\r\n", 302},
  };
  for (const auto& c : cases) {
    // The page is reset for each case, so a save accepted in one can't hide what happens in the
    // next.
    site.dir.write("data/Welcome.txt", "before");
    auto res = owner.save("Welcome", c.name, c.headers);
    EXPECT_EQ(res.status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(res.body, "403 cross-site request refused\n") << c.name;
      EXPECT_EQ(stored("Welcome"), "before") << c.name;
    } else {
      // The text saved is the case's own name, which shows that it was this request that wrote the
      // page.
      EXPECT_EQ(stored("Welcome"), c.name);
    }
  }

  // The password is right, so the refusal comes from the foreign origin alone, and no session may
  // start.
  auto login = anyone.login(password, "/", "Origin: https://evil.example\r\n");
  EXPECT_EQ(login.status, 403);
  EXPECT_FALSE(login.has("set-cookie"));
  auto logout = owner.logout("Sec-Fetch-Site: cross-site\r\n");
  EXPECT_EQ(logout.status, 403);
  EXPECT_FALSE(logout.has("set-cookie"));
}

TEST_F(OwnerSite, FiveFailedLoginsLockTheClientAddressOut) {
  const std::string guesser = "X-Forwarded-For: 10.1.1.1, 198.51.100.7\r\n";
  // Each of the five guesses is still answered as a wrong password; the lockout begins with the
  // sixth try.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(anyone.login("guess " + std::to_string(i), "/", guesser).status, 401) << i;

  // The right password is tried first and gets the same answer as a wrong one, so a locked-out
  // client learns nothing about its guess.
  for (std::string attempt : {password, std::string("guess 5")}) {
    auto locked = anyone.login(attempt, "/", guesser);
    EXPECT_EQ(locked.status, 429) << attempt;
    EXPECT_EQ(locked.header("content-type"), textType);
    EXPECT_EQ(locked.body, "429 too many failed logins; try again later\n");
    EXPECT_FALSE(locked.has("set-cookie"));
    // A missing or unreadable header gives 0 here and fails the lower bound.
    int retryAfter = std::atoi(locked.header("retry-after").c_str());
    // The lockout lasts 900 seconds, 15 minutes; the bound of 890 leaves about ten seconds for the
    // requests to run.
    EXPECT_GT(retryAfter, 890) << locked.header("retry-after");
    EXPECT_LE(retryAfter, 900);
  }

  // The address is the proxy's last one: others, and the proxy itself, go on.
  EXPECT_EQ(anyone.login(password, "/", "X-Forwarded-For: 198.51.100.7, 198.51.100.8\r\n").status,
            302);
  // Without the header, the address of the connection itself counts, and it has no failures yet.
  EXPECT_EQ(anyone.login(password).status, 302);
}

TEST_F(OwnerSite, AnOwnerFileThatCannotBeUsedFailsClosed) {
  // The session has to be made while .owner is still good; the cases then show that holding one
  // doesn't help.
  Visitor owner = signedIn();
  struct Case {
    std::string name, content, error;
  };
  // The second-line case reads the real .owner now, before the loop starts to overwrite it.
  const std::vector<Case> cases = {
      {"empty", "", ".owner: not a password hash"},
      {"a password in clear", password + "\n", ".owner: not a password hash"},
      {"a second line", site.dir.read(".owner") + "more\n", ".owner: not a password hash"},
      {"a folder", "", "read .owner: is a directory"},
  };
  site.dir.write("data/Welcome.txt", "before");
  for (const auto& c : cases) {
    // The case before may have left a file or a folder, and remove_all clears either one.
    fs::remove_all(site.dir.path() / ".owner");
    if (c.name == "a folder")
      fs::create_directory(site.dir.path() / ".owner");
    else
      site.dir.write(".owner", c.content);
    for (const Visitor& v : {anyone, owner}) {
      auto edit = v.get("/edit/Welcome");
      EXPECT_EQ(edit.status, 500) << c.name;
      EXPECT_EQ(edit.header("content-type"), textType) << c.name;
      EXPECT_EQ(edit.body, c.error + "\n") << c.name;
      // A broken file must not count as no file: a missing .owner opens the site to all, while an
      // unusable one stops every edit and login with a 500.
      EXPECT_EQ(v.save("Welcome", "changed").status, 500) << c.name;
      EXPECT_EQ(v.get("/login/").status, 500) << c.name;
      EXPECT_EQ(v.login(password).status, 500) << c.name;
      auto view = v.get("/view/Welcome");
      EXPECT_EQ(view.status, 200) << c.name;  // views stay public
      EXPECT_FALSE(showsEditButton(view.body)) << c.name;
      // Views say that the site has an owner even though nobody can be recognised as that owner.
      EXPECT_TRUE(saysOwnerEdits(view.body)) << c.name;
    }
    EXPECT_EQ(stored("Welcome"), "before") << c.name;
    EXPECT_EQ(owner.logout().status, 302) << c.name;  // signing out never needs the file
  }
}

TEST_F(OwnerSite, ConcurrentGuessesFromOneAddressNeverPassTheLimit) {
  const std::string guesser = "X-Forwarded-For: 198.51.100.9\r\n";
  // The results are sized before the threads start and each thread writes just its own element, so
  // they need no lock. Growing the vector meanwhile would move the elements.
  std::vector<int> statuses(12);
  std::vector<std::thread> clients;
  // The index is captured by value because the loop changes it while the threads run.
  for (std::size_t i = 0; i < statuses.size(); ++i)
    clients.emplace_back(
        [&, i] { statuses[i] = anyone.login("guess " + std::to_string(i), "/", guesser).status; });
  for (auto& client : clients) client.join();
  // A guess is refused only once five have begun, so exactly five are checked, whatever the
  // order they come in.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 5);
  // The other 12 - 5 = 7 are turned away. Had the failures been counted only after the password
  // check, more than five could have slipped through together.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 7);
  auto locked = anyone.login(password, "/", guesser);
  EXPECT_EQ(locked.status, 429);
  EXPECT_GT(std::atoi(locked.header("retry-after").c_str()), 890);
}

TEST_F(OwnerSite, WritesArePostOnly) {
  Visitor owner = signedIn();
  const std::string before = stored("Welcome");
  struct Case {
    std::string method, target, allow;
  };
  // The saves carry a text in the query, and the request below adds another in the body, so a
  // write from either source would show on disk.
  const std::vector<Case> cases = {
      {"GET", "/save/Welcome?body=by+link", "POST"},
      {"PUT", "/save/Welcome?body=by+link", "POST"},
      {"DELETE", "/save/Garden?body=x", "POST"},
      {"GET", "/logout/", "POST"},
      {"PATCH", "/logout/", "POST"},
      {"PUT", "/login/", "GET, HEAD, POST"},
      {"DELETE", "/login/", "GET, HEAD, POST"},
  };
  for (const auto& c : cases) {
    auto res = request(site.port, c.method, c.target, "body=by+body", urlEncoded + owner.session());
    EXPECT_EQ(res.status, 405) << c.method << " " << c.target;
    EXPECT_EQ(res.header("allow"), c.allow) << c.method << " " << c.target;
    EXPECT_FALSE(res.has("set-cookie")) << c.method << " " << c.target;
  }
  EXPECT_EQ(stored("Welcome"), before);
  EXPECT_FALSE(fs::exists(site.dir.path() / "data/Garden.txt"));
  // The log names the method that was refused and the path without its query.
  EXPECT_NE(running.server.standardError().find("405 PUT /save/Welcome from 127.0.0.1: method not "
                                                "allowed"),
            std::string::npos);
  // The refused requests included two to the logout address with this session, and it must still
  // be good.
  EXPECT_EQ(owner.save("Welcome", "still signed in").status, 302);
}

TEST_F(OwnerSite, TheOwnersLogoutEndsEverySession) {
  // Two separate logins stand for the owner's two devices; the logout of one has to end both.
  Visitor laptop = signedIn(), phone = signedIn();
  ASSERT_FALSE(laptop.token.empty());
  // Another process on the folder, already running, takes the phone's session too.
  int otherPort = ts::freePort();
  ts::ServerProcess other(site.dir.path(), {"PORT=" + std::to_string(otherPort)});
  ASSERT_TRUE(other.waitForPort(otherPort)) << other.standardError();
  Visitor phoneElsewhere{otherPort, phone.token};
  // Shows that the session works on the other process, so that its refusal later is caused by the
  // logout.
  EXPECT_EQ(phoneElsewhere.save("Welcome", "elsewhere").status, 302);
  // A visitor without a session can't sign the owner out.
  EXPECT_EQ(anyone.logout().status, 302);
  // The logout without a session was answered like any other, but the owner's sessions go on.
  EXPECT_EQ(phone.save("Welcome", "from the phone").status, 302);

  auto logout = laptop.logout();
  EXPECT_EQ(logout.status, 302);
  EXPECT_NE(logout.header("set-cookie").find("Max-Age=0"), std::string::npos);
  for (const Visitor* old : {&laptop, &phone}) {
    // The old tokens have neither expired nor been altered, and the laptop's own is among them:
    // the server refuses them, whatever cookies the browser still holds.
    EXPECT_EQ(old->save("Welcome", "after the logout").status, 403);
    EXPECT_EQ(old->get("/edit/Welcome").header("location"), "/login/?next=/edit/Welcome");
  }
  // The other process agrees at once, and a new login there starts a session again.
  EXPECT_EQ(phoneElsewhere.save("Welcome", "after the logout").status, 403);
  // This was the last save accepted before the logout, so none of the refused ones reached the
  // file.
  EXPECT_EQ(stored("Welcome"), "from the phone");
  EXPECT_EQ(signedIn(otherPort).save("Welcome", "signed in again").status, 302);
  EXPECT_EQ(stored("Welcome"), "signed in again");
}

TEST_F(OwnerSite, FailedLoginsAreLoggedWithoutThePassword) {
  const std::string guesser = "X-Forwarded-For: 198.51.100.20\r\n";
  // The same wrong password sent five times counts as five failures, not as one.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(anyone.login("secret guess", "/", guesser).status, 401);
  EXPECT_TRUE(running.server.waitForLog(
      "logins from 198.51.100.20 locked out for 15 minutes after 5 failures"));
  // The log is read after the lockout line has appeared, by which time the five failures before it
  // have been handled.
  std::string log = running.server.standardError();
  EXPECT_NE(log.find("login failed from 198.51.100.20\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret guess"), std::string::npos) << log;
}

TEST_F(OwnerSite, GuessesFromOneIpv6NetworkCountTogether) {
  // The five addresses differ only in their last group, so no single one of them reaches the
  // limit.
  for (int i = 1; i <= 5; ++i) {
    std::string from = "X-Forwarded-For: 2001:db8:1:2::" + std::to_string(i) + "\r\n";
    ASSERT_EQ(anyone.login("guess", "/", from).status, 401) << i;
  }
  // This address shares just its first four groups, 64 bits, with the guessers and is locked out.
  // The next one has 3 for 2 in the fourth group, which differs in the 64th bit alone, and is let
  // in: a network here is exactly 64 bits.
  EXPECT_EQ(anyone.login(password, "/", "X-Forwarded-For: 2001:db8:1:2:ffff::9\r\n").status, 429);
  EXPECT_EQ(anyone.login(password, "/", "X-Forwarded-For: 2001:db8:1:3::1\r\n").status, 302);
}

TEST_F(OwnerSite, ACrowdOfLoginsIsTurnedAwayUnhashed) {
  // Each guess comes from an address of its own, so the lockout never steps in: only the bound
  // on waiting password checks does.
  std::vector<ts::HttpResponse> responses(60);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < responses.size(); ++i)
    clients.emplace_back([&, i] {
      std::string from = "X-Forwarded-For: 198.51.100." + std::to_string(100 + i) + "\r\n";
      responses[i] = anyone.login("guess", "/", from);
    });
  for (auto& client : clients) client.join();
  int refused = 0;
  for (const auto& res : responses) {
    // A guess is either checked and found wrong or turned away for the crowd; a 429 here would
    // mean that the lockout had stepped in.
    ASSERT_TRUE(res.status == 401 || res.status == 503) << res.status;
    if (res.status != 503) continue;
    ++refused;
    EXPECT_EQ(res.body, "503 too many logins at once; try again shortly\n");
    EXPECT_EQ(res.header("retry-after"), "1");
  }
  EXPECT_GT(refused, 0);
  // At least 2 + 16 = 18 guesses must have been checked, so the bound may not turn logins away
  // before it is full. More can get through as places free up.
  EXPECT_GE(responses.size() - refused, 18u);  // two checking, sixteen waiting
  // Once the crowd has passed, a login works again, so the places were given back.
  EXPECT_EQ(anyone.login(password).status, 302);
}

TEST_F(OwnerSite, ARevertNeedsTheOwnersSessionAndIsRefusedCrossSite) {
  Visitor owner = signedIn();
  ASSERT_EQ(owner.save("Welcome", "the owner's first text").status, 302);
  ASSERT_EQ(owner.save("Welcome", "the owner's second text").status, 302);
  std::string history = owner.get("/history/Welcome").body;
  // The ids come from the links of the history page, the newest first, so ids[1] is the text
  // before the current one.
  std::vector<std::string> ids = ts::allOf(history, "\\?rev=([^\"]+)\"");
  ASSERT_GE(ids.size(), 2u) << history;
  const std::string rev = "rev=" + ids[1];
  struct Case {
    std::string name, method, headers;
    int status;
    std::string allow = "";
  };
  // Where no Allow header is expected, allow stays empty and equals what header gives for one that
  // is absent.
  const std::vector<Case> cases = {
      {"no session", "POST", "", 403},
      {"another site", "POST", owner.session() + "Origin: https://evil.example\r\n", 403},
      {"a cross-site fetch", "POST", owner.session() + "Sec-Fetch-Site: cross-site\r\n", 403},
      {"a link", "GET", owner.session(), 405, "POST"},
  };
  for (const auto& c : cases) {
    // The revision is sent in the query and in the body, so no refusal can be put down to a
    // missing one.
    auto res = request(site.port, c.method, "/revert/Welcome?" + rev, rev, urlEncoded + c.headers);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.header("allow"), c.allow) << c.name;
    EXPECT_EQ(stored("Welcome"), "the owner's second text") << c.name;
  }
  // The same revision with a session and no foreign origin is accepted, which shows that the id
  // was good all along.
  auto done = request(site.port, "POST", "/revert/Welcome", rev, urlEncoded + owner.session());
  EXPECT_EQ(done.status, 302);
  EXPECT_EQ(stored("Welcome"), "the owner's first text");
}

TEST_F(OwnerSite, TheLoginPageReadsNoBody) {
  // A large multipart body that never comes: the page is answered from the head alone.
  auto res = ts::getWithBodyThatNeverComes(site.port, "/login/?next=/view/Welcome", "next",
                                           "/edit/Welcome");
  // The query and the announced body name different pages for next. An answer at all shows that
  // the server didn't wait for the body, and the page it holds shows which of the two was used.
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("/view/Welcome"), std::string::npos);
  EXPECT_EQ(res.body.find("/edit/Welcome"), std::string::npos);
}
