#include "platform/http/mux.h"
#include "platform/http/clean_path.h"

#include "controller/router.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::http {
namespace {

using beast::http::field;
using beast::http::verb;

// Dots count only as whole segments, so ".a", "..b" and "..." stay. In "/a/b/../../c/" the two
// ".." take away "b" and then "a", which leaves "/c/"; at the root a ".." has nothing to take
// away. A closing slash is kept, but "/a/." ends in a segment and gives "/a", not "/a/".
TEST(MuxCleanPath, Table) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"a/b/", "/a/b/"},
      {"/view/Garden", "/view/Garden"},
      {"/view/", "/view/"},
      {"//view//x", "/view/x"},
      {"///", "/"},
      {"/view/./x", "/view/x"},
      {"/a/../view/x", "/view/x"},
      {"/a/b/../../c/", "/c/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/.a/..b/...", "/.a/..b/..."},
      {"/a b/\xC3\xA9", "/a b/\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << "path " << c.in;
}

// One request through a mux, run on a local io_context.
struct Exchange {
  // The header and body must stay above request. Members are built in the order they are declared,
  // and request is initialised from both.
  RequestHeader header;
  StringBodyReader body;
  Request request;
  Response response;

  Exchange(verb method, std::string path, std::string query = "")
      : request{
            .header = header, .path = std::move(path), .rawQuery = std::move(query), .body = body} {
    // Set after request was built from header, so the mux sees the method only because request
    // refers to this object rather than to a copy.
    header.method(method);
  }

  void serveWith(const ServeMux& mux) {
    auto answer = test_support::runTask(mux.serve(request));
    EXPECT_TRUE(answer) << "the request did not finish";
    // Without an answer the response stays as it was built, and the caller's own checks fail
    // instead of an empty result being read.
    if (answer) response = std::move(*answer);
  }

  // An absent header reads as an empty string, so a missing redirect shows up as a plain mismatch.
  std::string location() const { return std::string(response.header[field::location]); }
};

// A handler that answers with its own name, so a test sees which route ran.
Handler answering(std::string name) {
  // The name lives in the lambda, not in the coroutine's frame, so the handler must outlive the
  // task it returns. The mux holds it, and serveWith() runs the task to its end while the mux is
  // alive.
  return [name](Request&) -> Task<Response> {
    co_return Response{.status = 200, .header = {}, .body = name};
  };
}

// The site's route table, each pattern answering with its own name.
class MuxRoutes : public testing::Test {
 protected:
  MuxRoutes() {
    for (const controller::Route& route : controller::Routes())
      mux.handle(std::string(route.pattern), answering(std::string(route.pattern)));
  }
  ServeMux mux;
};

// A pattern ending in "/" takes whatever lies below it, and others match only themselves. So
// "/contact/post" has its own handler, "/contact/post/" falls back to "/contact/", and "/viewer"
// goes to "/" because "/view/" is no prefix of it. Case matters: "/VIEW/abc" also ends at "/".
TEST_F(MuxRoutes, PicksExactPatternElseLongestSubtree) {
  struct Case {
    std::string_view path, handler;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/anything", "/"},
      {"/favicon.ico", "/favicon.ico"},
      {"/static/", "/static/"},
      {"/static/fonts/a.woff2", "/static/"},
      {"/staticx", "/"},
      {"/files/", "/files/"},
      {"/files/garden.jpg", "/files/"},
      {"/files/garden.jpg/delete", "/files/"},
      {"/upload/", "/upload/"},
      {"/no/such/page/", "/"},
      {"/VIEW/abc", "/"},
      {"/View/abc", "/"},
      {"/view/", "/view/"},
      {"/view/abc123", "/view/"},
      {"/view/a/b", "/view/"},
      {"/view/a b", "/view/"},
      {"/edit/Garden", "/edit/"},
      {"/save/Garden", "/save/"},
      {"/rename/Garden", "/rename/"},
      {"/delete/Garden", "/delete/"},
      {"/sitemap.xml", "/sitemap.xml"},
      {"/robots.txt", "/robots.txt"},
      {"/sitemap.xml/x", "/"},
      {"/contact/", "/contact/"},
      {"/contact/xyz", "/contact/"},
      {"/contact/post", "/contact/post"},
      {"/contact/post/", "/contact/"},
      {"/contact/postx", "/contact/"},
      {"/contact/post/more", "/contact/"},
      {"/viewer", "/"},
      {"/login", "/login"},
      {"/login/", "/login/"},
      {"/login/x", "/login/"},
      {"/loginx", "/"},
      {"/logout", "/logout"},
      {"/logout/", "/logout/"},
  };
  for (const auto& c : cases) {
    Exchange ex(verb::get, std::string(c.path));
    ex.serveWith(mux);
    // A redirect would give 301, so this also shows that these paths are served as they stand.
    EXPECT_EQ(ex.response.status, 200) << c.path;
    EXPECT_EQ(ex.response.body, c.handler) << c.path;
  }
}

TEST_F(MuxRoutes, EveryMethodReachesItsHandler) {
  for (verb method :
       {verb::get, verb::head, verb::post, verb::put, verb::delete_, verb::patch, verb::options}) {
    Exchange ex(method, "/contact/post");
    ex.serveWith(mux);
    EXPECT_EQ(ex.response.body, "/contact/post") << beast::http::to_string(method);
  }
}

TEST_F(MuxRoutes, HandlerGetsTheRequestAsSent) {
  std::string seenPath, seenQuery;
  // Added to this test's own mux, since the fixture is built anew for each test. Without it "/"
  // would take the request. The captures by reference hold because serveWith() finishes the
  // handler before they are read.
  mux.handle("/probe", [&](Request& r) -> Task<Response> {
    seenPath = r.path;
    seenQuery = r.rawQuery;
    co_return Response{.status = 204, .header = {}, .body = {}};
  });
  Exchange ex(verb::post, "/probe", "a=1&b=2");
  ex.serveWith(mux);
  EXPECT_EQ(ex.response.status, 204);
  EXPECT_EQ(seenPath, "/probe");
  EXPECT_EQ(seenQuery, "a=1&b=2");
}

// Cleaning and adding the slash happen in one redirect: "/x/../save" becomes "/save", for which
// only "/save/" is registered, so the answer is "/save/?a=b". The path was decoded and must be
// escaped again, or the "?" in "a?b" would start a query. The query was never decoded and is
// copied as it is, so "%20" stays "%20" and not "%2520".
TEST_F(MuxRoutes, RedirectsWithQueryKept) {
  struct Case {
    std::string_view path, query, location;
  };
  const Case cases[] = {
      // Only the subtree is registered: add the "/".
      {"/view", "", "/view/"},
      {"/edit", "", "/edit/"},
      {"/save", "", "/save/"},
      {"/contact", "", "/contact/"},
      {"/view", "q=1&r=2", "/view/?q=1&r=2"},
      {"//contact", "", "/contact/"},
      {"/x/../save", "a=b", "/save/?a=b"},
      // Cleaning changed the path.
      {"//view/x", "", "/view/x"},
      {"/a/../view/x", "", "/view/x"},
      {"/view/./x", "", "/view/x"},
      {"//view/x", "q=1", "/view/x?q=1"},
      {"/view/./x", "a=%20b", "/view/x?a=%20b"},
      {"//", "", "/"},
      {"/contact/post/..", "", "/contact/"},
      // The decoded path is written back as a URL path.
      {"//view/a b", "", "/view/a%20b"},
      {"//view/a?b#c%d", "", "/view/a%3Fb%23c%25d"},
      {"//view/caf\xC3\xA9", "", "/view/caf%C3%A9"},
  };
  for (const auto& c : cases) {
    Exchange ex(verb::get, std::string(c.path), std::string(c.query));
    ex.serveWith(mux);
    EXPECT_EQ(ex.response.status, 301) << c.path;
    EXPECT_EQ(ex.location(), c.location) << c.path;
    EXPECT_TRUE(ex.response.body.starts_with("<a href=")) << "no handler ran for " << c.path;
  }
}

TEST_F(MuxRoutes, RedirectIsARedirectReply) {
  Exchange ex(verb::get, "/view");
  ex.serveWith(mux);
  EXPECT_EQ(ex.response.status, 301);
  EXPECT_EQ(ex.response.header[field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(ex.response.body, "<a href=\"/view/\">Moved Permanently</a>.\n\n");

  // A POST is redirected with the same status and location as a GET, but without the HTML link in
  // the body.
  Exchange post(verb::post, "/view//x");
  post.serveWith(mux);
  EXPECT_EQ(post.response.status, 301);
  EXPECT_EQ(post.location(), "/view/x");
  EXPECT_EQ(post.response.body, "");
}

TEST(MuxMatching, ExactPatternDoesNotTakeItsSubtree) {
  ServeMux mux;
  mux.handle("/a/b", answering("exact"));
  mux.handle("/a/", answering("a"));
  // Registered after the shorter "/a/", yet it must win for "/a/b/c/d/e", where both are prefixes.
  // The choice goes by length, not by order of registration.
  mux.handle("/a/b/c/", answering("abc"));
  struct Case {
    std::string_view path, handler;
  };
  // One case a line reads as a table.
  // clang-format off
  const Case cases[] = {
      {"/a/b", "exact"},  {"/a/b/", "a"},        {"/a/b/x", "a"},
      {"/a/b/c/", "abc"}, {"/a/b/c/d/e", "abc"}, {"/a/", "a"},
  };
  // clang-format on
  for (const auto& c : cases) {
    Exchange ex(verb::get, std::string(c.path));
    ex.serveWith(mux);
    EXPECT_EQ(ex.response.body, c.handler) << c.path;
  }
}

// The slash is added only when the path has no pattern of its own. Here both forms are registered,
// and a redirect would make the handler of "/docs" unreachable.
TEST(MuxMatching, NoSlashRedirectWhenThePathItselfIsRegistered) {
  ServeMux mux;
  mux.handle("/docs", answering("file"));
  mux.handle("/docs/", answering("tree"));
  Exchange ex(verb::get, "/docs");
  ex.serveWith(mux);
  EXPECT_EQ(ex.response.status, 200);
  EXPECT_EQ(ex.response.body, "file");
}

TEST(MuxMatching, UnknownPathWithoutCatchAllIsNotFound) {
  ServeMux mux;
  mux.handle("/view/", answering("view"));
  mux.handle("/contact/post", answering("post"));
  // With no "/" pattern nothing catches these. "/contact/post/" shows that a closing slash is not
  // taken off to find a match, and "/Contact/post" that case is not ignored.
  for (std::string_view path : {"/", "/nothing", "/contact/post/", "/Contact/post", "/viewx"}) {
    Exchange ex(verb::get, std::string(path));
    ex.serveWith(mux);
    EXPECT_EQ(ex.response.status, 404) << path;
    EXPECT_EQ(ex.response.header[field::content_type], "text/plain; charset=utf-8") << path;
    EXPECT_EQ(ex.response.header["X-Content-Type-Options"], "nosniff") << path;
    EXPECT_EQ(ex.response.body, "404 page not found\n") << path;
  }
}

TEST(MuxMatching, HandleAgainReplacesTheHandler) {
  ServeMux mux;
  mux.handle("/", answering("first"));
  mux.handle("/", answering("second"));
  Exchange ex(verb::get, "/");
  ex.serveWith(mux);
  EXPECT_EQ(ex.response.body, "second");
}

}  // namespace
}  // namespace platform::http
