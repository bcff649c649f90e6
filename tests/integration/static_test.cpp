// The site's own files as a browser and a prober meet them, over real sockets to build/brindle:
// which paths static/ serves, their types, the conditional and range answers, the caching rule,
// large files to many clients at once, and a site without the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/content_types.h"
#include "support/http_client.h"
#include "support/memory.h"
#include "support/server_process.h"

namespace fs = std::filesystem;
namespace ts = test_support;
using ts::htmlType;
using ts::request;
using ts::textType;

namespace {

constexpr std::size_t MiB = 1 << 20;
const std::string notFoundBody = "404 page not found\n";
const std::string digits = [] {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "0123456789";
  return text;
}();

std::string bytesOfSize(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4093);
  return bytes;
}

std::string get(int port, const std::string& target, const std::string& headers = "") {
  return request(port, "GET", target, "", headers).body;
}

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ready) << s.server.standardError();
    const ts::TempDir& dir = s.site.dir;
    dir.write("static/digits.txt", digits);
    dir.write("static/fonts/a.woff2", "wOF2");
    dir.write("static/.secret", "secret");
    dir.write("static/.hidden/x.css", "hidden");
    dir.write("outside.css", "outside");
    fs::path folder = dir.path() / "static";
    fs::create_symlink("style.css", folder / "alias.css");
    fs::create_symlink("fonts", folder / "linked");
    fs::create_symlink("../outside.css", folder / "out.css");
    fs::create_symlink(dir.path() / "templates/base.html", folder / "absolute.html");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
  }
  int port() const { return s.port(); }
  std::string style() const { return s.site.dir.read("static/style.css"); }

  ts::RunningSite s;
};

}  // namespace

TEST_F(StaticFiles, ServesOnlyCleanPathsToRegularFilesInsideTheFolder) {
  struct Case {
    std::string target;
    int status;
    std::string location;  // for 301: where the clean-path rule sends the request
  };
  const std::vector<Case> cases = {
      {"/static/style.css", 200, ""},
      {"/static/fonts/a.woff2", 200, ""},
      {"/static/alias.css", 200, ""},       // a link inside the folder
      {"/static/linked/a.woff2", 200, ""},  // through a linked folder inside it
      {"/static/out.css", 404, ""},         // a relative link out of the folder
      {"/static/absolute.html", 404, ""},   // an absolute one
      {"/static/.secret", 404, ""},         // dot-files, and what a dot-folder holds
      {"/static/.hidden/x.css", 404, ""},
      {"/static/%2esecret", 404, ""},
      {"/static/..%5c.secret", 404, ""},  // a backslash is no separator
      {"/static/fonts", 404, ""},         // no directory, nor its listing
      {"/static/fonts/", 404, ""},
      {"/static/", 404, ""},
      {"/static/pipe", 404, ""},        // a FIFO is refused without waiting for a writer
      {"/static/style.css/", 404, ""},  // a file is no folder
      {"/static/style.css%00.png", 404, ""},
      {"/static/missing.css", 404, ""},
      {"/static/../outside.css", 301, "/outside.css"},
      {"/static/%2e%2e/outside.css", 301, "/outside.css"},
      {"/static/fonts/%2E%2E/%2e%2e/.env", 301, "/.env"},
      {"/static//style.css", 301, "/static/style.css"},
      {"/static/./style.css", 301, "/static/style.css"},
      {"/static/%2Fetc%2Fhostname", 301, "/static/etc/hostname"},
      {"/static", 301, "/static/"},
  };
  for (const auto& c : cases) {
    auto res = request(port(), "GET", c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(res.body, notFoundBody) << c.target;
      EXPECT_EQ(res.header("content-type"), textType) << c.target;
    }
    if (c.status == 301) {
      EXPECT_EQ(res.header("location"), c.location) << c.target;
    }
  }
  EXPECT_EQ(get(port(), "/static/alias.css"), style());
  EXPECT_EQ(get(port(), "/static/linked/a.woff2"), "wOF2");
  // The FIFO held nothing up: the server still answers.
  EXPECT_EQ(request(port(), "GET", "/static/style.css").status, 200);
}

TEST_F(StaticFiles, TypesComeFromTheExtensionAndAreNeverSniffed) {
  struct Case {
    std::string name;
    std::string content;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"app.js", "let a = 1;", "text/javascript; charset=utf-8"},
      {"logo.PNG", "\x89PNG\r\n\x1a\n", "image/png"},
      {"data.json", "{}", "application/json"},
      {"mod.wasm", std::string("\0asm", 4), "application/wasm"},
      {"font.woff2", "wOF2", "font/woff2"},
      {"paper.pdf", "%PDF-1.4", "application/pdf"},
      // Markup in a file never makes it a page of the site.
      {"notes.txt", "<html><script>alert(1)</script>", textType},
      {"page", "<!DOCTYPE html><script>alert(1)</script>", "application/octet-stream"},
      {"archive.tar.xyz", "<html>", "application/octet-stream"},
  };
  for (const auto& c : cases) s.site.dir.write("static/" + c.name, c.content);
  for (const auto& c : cases) {
    auto res = request(port(), "GET", "/static/" + c.name);
    EXPECT_EQ(res.status, 200) << c.name;
    EXPECT_EQ(res.header("content-type"), c.type) << c.name;
    EXPECT_EQ(res.header("x-content-type-options"), "nosniff") << c.name;
    EXPECT_EQ(res.body, c.content) << c.name;
  }
  auto css = request(port(), "GET", "/static/style.css");
  EXPECT_EQ(css.header("content-type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.header("content-length"), std::to_string(style().size()));
  EXPECT_EQ(css.header("accept-ranges"), "bytes");
}

TEST_F(StaticFiles, OtherMethodsAre405WithTheMethodsAllowed) {
  for (std::string method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    for (std::string target : {"/static/style.css", "/static/missing.css", "/favicon.ico"}) {
      auto res = request(port(), method, target);
      EXPECT_EQ(res.status, 405) << method << " " << target;
      EXPECT_EQ(res.header("allow"), "GET, HEAD") << method << " " << target;
    }
  }
}

TEST_F(StaticFiles, ValidatorsAnswer304AndFollowTheFile) {
  auto first = request(port(), "GET", "/static/digits.txt");
  const std::string etag = first.header("etag");
  const std::string modified = first.header("last-modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());
  struct Case {
    std::string method;
    std::string headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "If-None-Match: " + etag + "\r\n", 304},
      {"GET", "If-None-Match: \"other\", W/" + etag + "\r\n", 304},
      {"GET", "If-None-Match: *\r\n", 304},
      {"HEAD", "If-None-Match: " + etag + "\r\n", 304},
      {"GET", "If-None-Match: \"other\"\r\n", 200},
      {"GET", "If-Modified-Since: " + modified + "\r\n", 304},
      {"GET", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n", 200},
      {"GET", "If-Modified-Since: not a date\r\n", 200},
      // A tag that does not match wins over a date that would.
      {"GET", "If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", 200},
  };
  for (const auto& c : cases) {
    auto res = request(port(), c.method, "/static/digits.txt", "", c.headers);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.headers;
    EXPECT_EQ(res.header("etag"), etag) << c.headers;
    EXPECT_EQ(res.header("cache-control"), "public, max-age=300") << c.headers;
    if (c.status == 304) {
      EXPECT_EQ(res.body, "") << c.headers;
      EXPECT_FALSE(res.has("content-length")) << c.headers;
    }
  }
  // A file rewritten is read afresh, with a new tag the old one no longer matches.
  s.site.dir.write("static/digits.txt", "changed");
  auto changed =
      request(port(), "GET", "/static/digits.txt", "", "If-None-Match: " + etag + "\r\n");
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "changed");
  EXPECT_NE(changed.header("etag"), etag);
}

TEST_F(StaticFiles, RangesAnswer206Or416AndSeveralTheWholeFile) {
  const std::string etag = request(port(), "GET", "/static/digits.txt").header("etag");
  struct Case {
    std::string headers;
    int status;
    std::string contentRange;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"Range: bytes=0-9\r\n", 206, "bytes 0-9/1000", "0123456789"},
      {"Range: bytes=-5\r\n", 206, "bytes 995-999/1000", "56789"},
      {"Range: bytes=993-\r\n", 206, "bytes 993-999/1000", "3456789"},
      {"Range: bytes=998-5000\r\n", 206, "bytes 998-999/1000", "89"},
      {"Range: bytes=1000-\r\n", 416, "bytes */1000", ""},
      {"Range: bytes=0-1,5-6\r\n", 200, "", digits},
      {"Range: items=0-5\r\n", 200, "", digits},
      {"Range: bytes=5-2\r\n", 200, "", digits},
      {"Range: bytes=10-11\r\nIf-Range: " + etag + "\r\n", 206, "bytes 10-11/1000", "01"},
      {"Range: bytes=10-11\r\nIf-Range: \"old\"\r\n", 200, "", digits},
  };
  for (const auto& c : cases) {
    auto res = request(port(), "GET", "/static/digits.txt", "", c.headers);
    EXPECT_EQ(res.status, c.status) << c.headers;
    EXPECT_EQ(res.header("content-range"), c.contentRange) << c.headers;
    if (c.status == 416) continue;
    EXPECT_EQ(res.body, c.body) << c.headers;
    EXPECT_EQ(res.header("content-length"), std::to_string(c.body.size())) << c.headers;
  }
  // HEAD ignores Range and tells the whole file's length.
  auto head = request(port(), "HEAD", "/static/digits.txt", "", "Range: bytes=0-9\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "1000");
}

// On one connection: a HEAD sends the head alone, and a range sends its bytes alone, so each
// next answer starts where it should.
TEST_F(StaticFiles, HeadAndRangeAnswersLeaveTheConnectionInStep) {
  ts::Connection c("127.0.0.1", port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(
      c.send("HEAD /static/digits.txt HTTP/1.1\r\nHost: x\r\n\r\n"
             "GET /static/digits.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=5-7\r\n\r\n"
             "GET /static/fonts/a.woff2 HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = c.receive(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "1000");
  EXPECT_EQ(head.header("content-type"), textType);
  auto part = c.receive();
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "567");
  auto whole = c.receive();
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "wOF2");
}

TEST_F(StaticFiles, AVersionQueryIsCachedForAYear) {
  const std::string year = "public, max-age=31536000, immutable";
  const std::string minutes = "public, max-age=300";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/static/style.css", minutes},
      {"/static/style.css?v=3", year},
      {"/static/style.css?x=1&v=2024-05-01", year},
      {"/static/style.css?v=", minutes},
      {"/static/style.css?x=1", minutes},
      {"/static/style.css?v=%zz", minutes},
      {"/favicon.ico", minutes},
  };
  for (const auto& [target, caching] : cases) {
    auto res = request(port(), "GET", target);
    EXPECT_EQ(res.status, 200) << target;
    EXPECT_EQ(res.header("cache-control"), caching) << target;
  }
  // The sample layout links its stylesheet with a version.
  auto home = request(port(), "GET", "/");
  EXPECT_NE(home.body.find("href=\"/static/style.css?v="), std::string::npos);
  auto versioned = request(port(), "GET", "/static/style.css?v=1");
  EXPECT_EQ(versioned.body, style());
}

TEST_F(StaticFiles, TheFaviconComesFromTheFolderWhileItIsThere) {
  auto icon = request(port(), "GET", "/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.header("content-type"), "image/x-icon");
  EXPECT_EQ(icon.body, s.site.dir.read("static/favicon.ico"));
  EXPECT_EQ(icon.body.substr(0, 4), std::string("\0\0\1\0", 4));  // an icon file's magic
  EXPECT_EQ(request(port(), "HEAD", "/favicon.ico").header("content-length"),
            std::to_string(icon.body.size()));

  // Without it the path is what any other is: on a site without a 404 page, the home page,
  // whatever the method.
  fs::remove(s.site.dir.path() / "templates/404.html");
  fs::remove(s.site.dir.path() / "static/favicon.ico");
  fs::create_symlink("../outside.css", s.site.dir.path() / "static/favicon.ico");
  for (std::string method : {"GET", "POST"}) {
    auto home = request(port(), method, "/favicon.ico");
    EXPECT_EQ(home.status, 200) << method;
    EXPECT_EQ(home.header("content-type"), htmlType) << method;
    EXPECT_NE(home.body.find("<title>Home"), std::string::npos) << method;
  }
}

TEST_F(StaticFiles, ASiteWithoutTheFolderAnswers404) {
  ts::removeFolderInUse(s.site.dir.path() / "static");
  // Without a 404 page either, the icon's path is the home page.
  std::filesystem::remove(s.site.dir.path() / "templates/404.html");
  for (std::string target : {"/static/style.css", "/static/", "/static/fonts/a.woff2"}) {
    auto res = request(port(), "GET", target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body, notFoundBody) << target;
  }
  auto icon = request(port(), "GET", "/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_NE(icon.body.find("<title>Home"), std::string::npos);
  // The pages are still styled by nothing more than a missing stylesheet: they render.
  EXPECT_EQ(request(port(), "GET", "/view/Welcome").status, 200);

  // A folder made later is served within a second or so on every connection.
  s.site.dir.write("static/late.css", "late");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int served = 0;
  while (served < 8 && std::chrono::steady_clock::now() < deadline) {
    if (get(port(), "/static/late.css") == "late")
      ++served;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(served, 8);
}

// 64 clients fetch a 2 MiB file at once: each gets its bytes, and the server does not hold the
// file in memory for any of them.
TEST_F(StaticFiles, LargeFilesGoToManyClientsInLittleMemory) {
  const std::string big = bytesOfSize(2 * MiB);
  s.site.dir.write("static/photo.jpg", big);
  ASSERT_EQ(get(port(), "/static/photo.jpg"), big);  // the page cache holds it now
  const bool measured = !ts::sanitized && ts::resetPeak(s.server.pid());
  const std::size_t before = ts::statusBytes(s.server.pid(), "VmRSS");

  constexpr int clients = 64;
  std::atomic<int> equal{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      // Half the clients ask for the second half alone.
      std::string range = i % 2 == 0 ? "" : "Range: bytes=" + std::to_string(MiB) + "-\r\n";
      auto res = request(port(), "GET", "/static/photo.jpg", "", range);
      if (res.body == (range.empty() ? big : big.substr(MiB))) ++equal;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(equal.load(), clients);
  if (!measured) GTEST_SKIP() << "no memory figure in this build or on this system";
  std::size_t peak = ts::statusBytes(s.server.pid(), "VmHWM");
  EXPECT_LE(peak - std::min(peak, before), 16 * MiB) << "before " << before << ", peak " << peak;
}
