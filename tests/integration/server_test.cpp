// The server as a visitor's browser and an operator meet it: start-up, fatal exits, the
// protocol rules, routing, the guard and rendering, over real sockets to build/brindle.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/content_types.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace ts = test_support;
using ts::htmlType;
using ts::request;
using ts::textType;
using namespace std::chrono_literals;

namespace {

using ts::RunningSite;

// Runs the real server program and checks what comes out of it: status lines, headers, bodies, log
// text and exit codes. Each test on this fixture gets its own running server and its own site
// folder, so it can delete or rewrite templates without touching its neighbours. Tests about
// start-up, failing exits or process limits build the server process themselves, since they need
// control over the folder, the environment or the moment of starting. One-shot exchanges go
// through request, while a test that cares what happens to the connection itself holds a
// Connection and reads its answers in order.
class Server : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test talks to a server that never
  // came up; the server's log is printed as the reason.
  void SetUp() override { ASSERT_TRUE(s.ready) << s.server.standardError(); }
  RunningSite s;
};

}  // namespace

TEST(ServerStartup, LogsTheStartLineInTheLogFormat) {
  RunningSite s;
  ASSERT_TRUE(s.ready);
  std::regex line(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Start Brindle server on http://localhost:)" +
      std::to_string(s.port()) + "\n");
  // regex_match must cover the whole log, so a second line or any stray text before or after the
  // start line fails the test too.
  EXPECT_TRUE(std::regex_match(s.server.standardError(), line)) << s.server.standardError();
  EXPECT_EQ(s.server.standardOutput(), "");
}

TEST(ServerStartup, FatalStartupFailuresLogOneLineAndExitWithStatusOne) {
  struct Case {
    std::string name;
    std::string envFile;  // "-" for no .env at all
    std::vector<std::string> environment;
    std::string message;
  };
  // The first case shows that the file is required even when the environment supplies PORT. The
  // last shows that the environment wins over the file, even with an empty value: PORT=9000 in
  // .env does not rescue it.
  const std::vector<Case> cases = {
      {"no .env, though PORT is set", "-", {"PORT=8080"}, "Error loading .env file"},
      {".env line without separator", "PORT=1\nBROKEN\n", {}, "Error loading .env file"},
      {".env without PORT", "OTHER=1\n", {}, "PORT must be set"},
      {"PORT empty in the environment", "PORT=9000\n", {"PORT="}, "PORT must be set"},
  };
  for (const auto& c : cases) {
    // Declared before the server, so the folder outlives the process that runs in it.
    ts::TempDir dir;
    if (c.envFile != "-") dir.write(".env", c.envFile);
    ts::ServerProcess server(dir.path(), c.environment);
    EXPECT_EQ(server.waitForExit(), 1) << c.name;
    std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + c.message + "\n");
    EXPECT_TRUE(std::regex_match(server.standardError(), line))
        << c.name << ": " << server.standardError();
  }
}

TEST(ServerStartup, ListenFailuresComeAfterTheStartLine) {
  ts::SiteCopy busy;
  // Holds the port for the whole test, so the first case below finds it taken.
  ts::ServerProcess first(busy.dir.path());
  ASSERT_TRUE(first.waitForPort(busy.port));
  struct Case {
    std::string port;
    std::string error;
  };
  // Three ways to fail: a port already held, a number above 65535, and a name that no service has.
  const std::vector<Case> cases = {
      {std::to_string(busy.port), "bind: address already in use"},
      {"70000", "invalid port"},
      {"no-such-service-here", "unknown port"},
  };
  for (const auto& c : cases) {
    ts::TempDir dir;
    dir.write(".env", "PORT=" + c.port + "\n");
    ts::ServerProcess server(dir.path());
    EXPECT_EQ(server.waitForExit(), 1) << c.port;
    std::string log = server.standardError();
    // The start line is expected even though listening then fails, so it says what the server is
    // about to do, not that it succeeded. The [^\n]* lets the address and any wording before the
    // error vary, but keeps both within the second line.
    std::regex lines(
        R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Start Brindle server on http://localhost:)" +
        c.port + R"(\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} listen tcp[^\n]*)" + c.error + "\n");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;
  }
}

TEST(ServerStartup, AServiceNameGivesItsPort) {
  // A service with a high, rarely used port, so the test needs no privilege; should something
  // hold that port already, the bind error still shows the name was looked up.
  ts::TempDir dir;
  dir.write(".env", "PORT=gsidcap\n");  // 22128 in the services database
  ts::ServerProcess server(dir.path());
  // A server that gets the port keeps running, so the usual path spends the full 1.5 seconds here
  // and goes on to the else branch. An early exit passes only with the bind error that names the
  // service.
  if (server.waitForExit(1500ms)) {
    EXPECT_NE(server.standardError().find("listen tcp :gsidcap: bind: address already in use"),
              std::string::npos)
        << server.standardError();
  } else {
    EXPECT_TRUE(server.waitForPort(22128));
  }
}

TEST_F(Server, AnswersOnIPv4AndIPv6Loopback) {
  for (std::string host : {"127.0.0.1", "::1"}) {
    ts::Connection c(host, s.port());
    ASSERT_TRUE(c.connected()) << host;
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.receive().status, 200) << host;
  }
}

TEST_F(Server, RoutesPathsToTheHomeAndContactPages) {
  // A site without a 404 page answers unknown paths with its home page.
  std::filesystem::remove(s.site.dir.path() / "templates/404.html");
  struct Case {
    std::string target;
    std::string marker;  // text of the page that must answer
  };
  // Matching is case-sensitive, so /VIEW/abc is an unknown path and not a view. Whatever follows
  // /contact/ still gives the contact page.
  const std::vector<Case> cases = {
      {"/", "<title>Home"},
      {"/anything", "<title>Home"},
      {"/VIEW/abc", "<title>Home"},
      {"/contact/", "<title>Contact"},
      {"/contact/xyz", "<title>Contact"},
      {"/contact/post/", "<title>Contact"},
  };
  for (const auto& c : cases) {
    // The method plays no part in choosing these pages, so each one must give the same page.
    for (std::string method : {"GET", "POST", "DELETE"}) {
      auto res = request(s.port(), method, c.target);
      EXPECT_EQ(res.status, 200) << method << " " << c.target;
      EXPECT_NE(res.body.find(c.marker), std::string::npos) << method << " " << c.target;
      EXPECT_EQ(res.header("content-type"), htmlType) << c.target;
      EXPECT_EQ(res.header("content-length"), std::to_string(res.body.size()));
      EXPECT_TRUE(res.has("date"));
    }
  }
}

TEST_F(Server, RedirectsToTheSlashAndCleanPaths) {
  struct Case {
    std::string target;
    std::string location;
  };
  // The query is carried over as it was sent: %41 stays %41 and is not decoded to A. In
  // /a/../contact/ the first two segments cancel out, leaving /contact/.
  const std::vector<Case> cases = {
      {"/view", "/view/"},
      {"/edit?x=1", "/edit/?x=1"},
      {"/save", "/save/"},
      {"/contact", "/contact/"},
      {"//view/Welcome", "/view/Welcome"},
      {"/a/../contact/?q=%41", "/contact/?q=%41"},
      {"/view/./Welcome", "/view/Welcome"},
  };
  for (const auto& c : cases) {
    auto res = request(s.port(), "GET", c.target);
    EXPECT_EQ(res.status, 301) << c.target;
    EXPECT_EQ(res.header("location"), c.location) << c.target;
    EXPECT_EQ(res.header("content-type"), htmlType);
    EXPECT_EQ(res.body, "<a href=\"" + c.location + "\">Moved Permanently</a>.\n\n");
  }
  // The short HTML link is for GET; a redirected POST gets the status with no body and no content
  // type.
  auto post = request(s.port(), "POST", "/view");
  EXPECT_EQ(post.status, 301);
  EXPECT_EQ(post.body, "");
  EXPECT_FALSE(post.has("content-type"));
}

TEST_F(Server, GuardAnswers404ForMalformedTitles) {
  // Covers an empty title, a hyphen, a slash, a dot, an underscore and a trailing slash. The
  // escaped ones are judged after decoding: %20 is a space and %C3%A9 is a letter outside ASCII,
  // and both are refused.
  for (std::string target : {"/view/", "/view/a-b", "/view/a/b", "/view/a%20b", "/view/%C3%A9",
                             "/edit/", "/edit/a.b", "/save/a_b", "/save/x/"}) {
    auto res = request(s.port(), "GET", target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body, "404 page not found\n") << target;
    EXPECT_EQ(res.header("content-type"), textType);
    EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
  }
}

TEST_F(Server, RefusesOversizedAndMalformedHeadsBeforeAnyHandler) {
  // Builds a valid GET whose head carries the given number of extra fields, each with a value of
  // the given length, so that size is the only thing wrong with it.
  auto fieldsOf = [](std::size_t fields, std::size_t each) {
    std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (std::size_t i = 0; i < fields; ++i)
      head += "X-F" + std::to_string(i) + ": " + std::string(each, 'a') + "\r\n";
    return head + "\r\n";
  };
  // Over the limit in all, and one field too long to hold: both refused, the server unharmed.
  for (const std::string& big : {fieldsOf(17, 64000), fieldsOf(1, 70000)}) {
    ts::Connection c("127.0.0.1", s.port());
    c.send(big);
    auto res = c.receive();
    EXPECT_EQ(res.status, 431);
    EXPECT_EQ(res.body, "431 Request Header Fields Too Large");
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    ts::Connection c("127.0.0.1", s.port());
    // Sixteen fields make 1,024,161 bytes with names and line ends, which shows that the limit is
    // on the total and that values of 64,000 bytes are accepted.
    c.send(fieldsOf(16, 64000));  // just under 1 MiB
    EXPECT_EQ(c.receive().status, 200);
  }
  // In order: no Host in HTTP/1.1, no valid request line, a broken percent escape, two Hosts, and
  // a length that is not a number. Each must end the connection as well as answer 400.
  for (std::string bad :
       {"GET / HTTP/1.1\r\n\r\n", "NOT A REQUEST\r\n\r\n", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n"}) {
    ts::Connection c("127.0.0.1", s.port());
    c.send(bad);
    auto res = c.receive();
    EXPECT_EQ(res.status, 400) << bad;
    EXPECT_TRUE(c.closedByPeer()) << bad;
  }
}

TEST_F(Server, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  ts::Connection c("127.0.0.1", s.port());
  c.send(
      "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /contact/ HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto home = c.receive();
  auto contact = c.receive();
  // The argument tells the reader that no body follows. The head still announces the length of the
  // GET body, so without it the reader would wait for bytes that never come.
  auto head = c.receive(true);
  EXPECT_NE(home.body.find("<title>Home"), std::string::npos);
  EXPECT_NE(contact.body.find("<title>Contact"), std::string::npos);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(home.body.size()));
  // Sent only after three answers were read, so it also shows that the connection stayed open
  // until the client asked to close it.
  c.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(c.receive().status, 200);
  EXPECT_TRUE(c.closedByPeer());
}

// The heads exactly as they go on the wire, in order, for the kinds of answer a view, a HEAD, a
// redirect and the end of an HTTP/1.0 exchange give: the Date masked, every Content-Length
// checked against its body and then masked.
TEST_F(Server, WritesHeadsByteForByte) {
  // The request without keep-alive must stay last, because its answer ends the connection and
  // anything after it would go unanswered.
  std::string wire =
      ts::sendThenHalfClose(s.port(),
                            "GET /contact/ HTTP/1.1\r\nHost: x\r\n\r\n"
                            "HEAD /view/Welcome HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                            "GET /view/Nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
                            "GET /view/Welcome HTTP/1.0\r\n\r\n");
  const std::regex date(
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT");
  // Must stay in step with the requests above: the second is the HEAD, whose Content-Length has no
  // bytes behind it.
  const bool isHead[] = {false, true, false, false};
  std::vector<std::string> heads;
  for (std::size_t at = 0, i = 0; at < wire.size() && i < std::size(isHead); ++i) {
    std::size_t end = wire.find("\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos) << wire.substr(at);
    std::string head = std::regex_replace(wire.substr(at, end + 4 - at), date, "Date: <date>");
    std::smatch length;
    ASSERT_TRUE(std::regex_search(head, length, std::regex("Content-Length: (\\d+)\r\n"))) << head;
    std::size_t bytes = std::stoul(length[1]);
    // Each step relies on the announced length to find the next head, so a wrong Content-Length
    // either runs past the end or lands in the middle of something and spoils the next comparison.
    at = end + 4 + (isHead[i] ? 0 : bytes);
    ASSERT_LE(at, wire.size()) << head;
    heads.push_back(
        std::regex_replace(head, std::regex("Content-Length: \\d+"), "Content-Length: <n>"));
  }
  // Field order counts here: the redirect writes Location and Content-Type before Date, the pages
  // write Date first. HTTP/1.0 requests are answered with an HTTP/1.1 status line, and only they
  // get a Connection field.
  const std::vector<std::string> expected = {
      "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Length: <n>\r\n\r\n",
      "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Length: <n>\r\nConnection: keep-alive\r\n\r\n",
      "HTTP/1.1 302 Found\r\nLocation: /edit/Nowhere\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Date: <date>\r\nContent-Length: <n>\r\n\r\n",
      "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Length: <n>\r\nConnection: close\r\n\r\n",
  };
  EXPECT_EQ(heads, expected);
}

TEST_F(Server, Http10ClosesUnlessAskedToKeepAlive) {
  {
    ts::Connection c("127.0.0.1", s.port());
    c.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.receive().status, 200);
    EXPECT_TRUE(c.closedByPeer());
  }
  ts::Connection c("127.0.0.1", s.port());
  c.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto res = c.receive();
  EXPECT_EQ(res.header("connection"), "keep-alive");
  // The answer to this second request is the proof that keep-alive was honoured and not merely
  // announced.
  c.send("GET /contact/ HTTP/1.0\r\n\r\n");
  EXPECT_EQ(c.receive().status, 200);
}

TEST_F(Server, ReadsTemplatesAfreshOnEveryRequest) {
  s.site.dir.write("templates/home.html", "<title>Changed</title><p>new home</p>");
  auto res = request(s.port(), "GET", "/");
  EXPECT_NE(res.body.find("<p>new home</p>"), std::string::npos) << res.body;
  // Both pages are built on this file, so removing it must break each of them at the next request,
  // without a restart.
  std::filesystem::remove(s.site.dir.path() / "templates/base.html");
  for (std::string target : {"/", "/contact/"}) {
    auto missing = request(s.port(), "GET", target);
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.body, "open templates/base.html: no such file or directory\n");
    EXPECT_EQ(missing.header("content-type"), textType);
  }
}

TEST_F(Server, TemplateFailuresAnswer500WithNothingOfThePage) {
  struct Case {
    std::string content;
    std::string error;  // part of the reply's text
  };
  // The first template cannot be parsed, as its section is never closed. The second is complete
  // but asks for an escaping context other than HTML, which is refused with its own message.
  const std::vector<Case> cases = {
      {"<p>{{#open}} never closed", "templates/home.html: "},
      {"{{%AUTOESCAPE context=\"JAVASCRIPT\"}}var x = 1;", "AUTOESCAPE context must be \"HTML\""},
  };
  for (const auto& c : cases) {
    s.site.dir.write("templates/home.html", c.content);
    auto res = request(s.port(), "GET", "/");
    EXPECT_EQ(res.status, 500);
    EXPECT_NE(res.body.find(c.error), std::string::npos) << res.body;
    // The layout's opening tag must be absent: an error may not arrive behind a page that is
    // already half written.
    EXPECT_EQ(res.body.find("<html"), std::string::npos) << res.body;
    EXPECT_EQ(res.header("content-type"), textType);
  }
  EXPECT_EQ(s.server.standardError().find("ERROR"), std::string::npos) << s.server.standardError();
}

TEST_F(Server, EveryTemplateEditShowsOnTheNextRequestOnEveryConnection) {
  // Kept-alive connections stay on their event loops, each with the templates it parsed.
  std::vector<std::unique_ptr<ts::Connection>> kept;
  for (int i = 0; i < 6; ++i)
    kept.push_back(std::make_unique<ts::Connection>("127.0.0.1", s.port()));
  const std::string original = s.site.dir.read("templates/home.html");
  std::string sameLength = original;
  // Keeps the file's size unchanged, so a server that looked only at the size would go on serving
  // the old heading. If the page had no <h1>, replace would throw.
  sameLength.replace(sameLength.find("<h1>"), 4, "<h2>");
  struct Step {
    std::string content;
    int status;
    std::string shows;  // part of the body
  };
  // The broken content is written twice, so an unchanged failure must be reported again, and the
  // original then has to bring the page back.
  const std::vector<Step> steps = {
      {original, 200, "<h1>"},
      {sameLength, 200, "<h2>"},
      {"<p>{{#open}} never closed", 500, "templates/home.html: "},
      {"<p>{{#open}} never closed", 500, "templates/home.html: "},
      {original, 200, "<h1>"},
  };
  for (const auto& step : steps) {
    s.site.dir.write("templates/home.html", step.content);
    // The second round asks connections that have already answered for this content, so a
    // remembered template or a remembered error is checked as well as a fresh one.
    for (int round = 0; round < 2; ++round) {
      for (auto& c : kept) {
        c->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        auto res = c->receive();
        EXPECT_EQ(res.status, step.status) << step.content;
        EXPECT_NE(res.body.find(step.shows), std::string::npos) << step.content << res.body;
      }
    }
  }
}

TEST(ServerLimits, BacksOffWhenItRunsOutOfDescriptorsAndRecovers) {
  ts::SiteCopy site;
  ts::ServerProcess server(site.dir.path());
  ASSERT_TRUE(server.waitForPort(site.port));
  // A few descriptors more than the server holds, however many event loops this machine gives it.
  ASSERT_TRUE(server.limitOpenFiles(16));
  std::vector<std::unique_ptr<ts::Connection>> hogs;
  // Eighty clients far exceed the few descriptors left, so accepting has to fail at some point.
  for (int i = 0; i < 80; ++i)
    hogs.push_back(std::make_unique<ts::Connection>("127.0.0.1", site.port));
  EXPECT_TRUE(server.waitForLog("; retrying in 5ms\n")) << server.standardError();
  std::regex line(
      R"(http: Accept error: accept tcp \[::\]:\d+: too many open files; retrying in 5ms)");
  EXPECT_TRUE(std::regex_search(server.standardError(), line)) << server.standardError();
  // Dropping the clients lets the server free their descriptors; the request below succeeds only
  // if it went back to accepting after the pause.
  hogs.clear();
  ts::Connection c("127.0.0.1", site.port);
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.receive().status, 200);
}
