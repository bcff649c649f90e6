// Limits that keep one visitor from knocking the site over or filling its disk: the rate limits
// per client, and the disk's reserve, through real requests to build/brindle in a copy of the
// sample site.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "support/http_client.h"
#include "support/server_process.h"

namespace ts = test_support;
namespace fs = std::filesystem;
using ts::formEncode;
using namespace std::chrono_literals;

namespace {

const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";

// The header a proxy on loopback (trusted always) sends for client.
std::string forwardedFor(const std::string& client) {
  return "X-Forwarded-For: " + client + "\r\n";
}

ts::HttpResponse save(int port, const std::string& title, const std::string& body,
                      const std::string& headers = "") {
  return ts::request(port, "POST", "/save/" + title,
                     "body=" + formEncode(body) + "&base=", form + headers);
}

bool holds(const ts::HttpResponse& res, const std::string& text) {
  return res.body.find(text) != std::string::npos;
}

// Every file below folder, by its path relative to it.
std::set<std::string> filesBelow(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(e.path(), folder).string());
  return names;
}

class RateLimits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(site.ready) << site.server.standardError(); }
  ts::RunningSite site;
};

}  // namespace

TEST_F(RateLimits, ASaveBeyondTheBurstGetsItsTextBackWithRetryAfter) {
  const std::string client = forwardedFor("203.0.113.7");
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(save(site.port(), "Burst", "take " + std::to_string(i), client).status, 302) << i;
  auto res = save(site.port(), "Burst", "one <b>too</b> many", client);
  EXPECT_EQ(res.status, 429);
  EXPECT_GE(std::stoi(res.header("retry-after")), 1) << res.header("retry-after");
  EXPECT_TRUE(holds(res, "Too many saves")) << res.body;
  EXPECT_TRUE(holds(res, "one &lt;b&gt;too&lt;/b&gt; many")) << res.body;
  EXPECT_TRUE(site.server.waitForLog("429 POST /save/Burst from 203.0.113.7: too many saves"))
      << site.server.standardError();
  // Nothing of the refused save was kept.
  auto view = ts::request(site.port(), "GET", "/view/Burst");
  EXPECT_TRUE(holds(view, "take 9")) << view.body;
  // Another client, even in the same /24, and an IPv6 client's neighbour outside its /64 are
  // clients of their own; the machine itself is never limited.
  EXPECT_EQ(save(site.port(), "Burst", "other", forwardedFor("203.0.113.8")).status, 302);
  for (int i = 0; i < 15; ++i)
    ASSERT_EQ(save(site.port(), "Local", "local " + std::to_string(i)).status, 302) << i;
}

TEST_F(RateLimits, AnIpv6ClientCountsByItsSlash64) {
  for (int i = 0; i < 10; ++i) {
    std::string client = forwardedFor("2001:db8:1:2::" + std::to_string(i + 1));
    ASSERT_EQ(save(site.port(), "Six", "text " + std::to_string(i), client).status, 302) << i;
  }
  EXPECT_EQ(save(site.port(), "Six", "more", forwardedFor("2001:db8:1:2:ffff::1")).status, 429);
  EXPECT_EQ(save(site.port(), "Six", "more", forwardedFor("2001:db8:1:3::1")).status, 302);
}

TEST_F(RateLimits, SearchesDiffsAndRevertsGetThePlainRefusal) {
  ASSERT_EQ(save(site.port(), "Steps", "one").status, 302);
  ASSERT_EQ(save(site.port(), "Steps", "two").status, 302);
  auto history = ts::request(site.port(), "GET", "/history/Steps");
  // The oldest revision, listed last.
  const std::string link = "/history/Steps?rev=";
  std::size_t at = history.body.rfind(link);
  ASSERT_NE(at, std::string::npos) << history.body;
  at += link.size();
  std::string rev = history.body.substr(at, history.body.find('"', at) - at);
  struct Case {
    std::string name, method, target, body;
    int burst, passed;
  };
  const std::vector<Case> cases = {
      {"search", "GET", "/search/?q=welcome", "", 30, 200},
      {"diff", "GET", "/diff/Steps", "", 20, 200},
      {"revert", "POST", "/revert/Steps", "rev=" + rev, 10, 302},
  };
  for (const auto& c : cases) {
    const std::string client = forwardedFor("198.51.100.20");
    for (int i = 0; i < c.burst; ++i)
      ASSERT_EQ(ts::request(site.port(), c.method, c.target, c.body, form + client).status,
                c.passed)
          << c.name << " " << i;
    auto res = ts::request(site.port(), c.method, c.target, c.body, form + client);
    EXPECT_EQ(res.status, 429) << c.name;
    EXPECT_EQ(res.body, "429 too many requests\n") << c.name;
    EXPECT_FALSE(res.header("retry-after").empty()) << c.name;
    // The machine itself goes on.
    EXPECT_EQ(ts::request(site.port(), c.method, c.target, c.body, form).status, c.passed)
        << c.name;
  }
}

namespace {

// The sample site with its data/ on an 8 MiB tmpfs of the test's own; mounting takes root.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path data = dir() / "data";
    fs::rename(data, dir() / "data.sample");
    fs::create_directory(data);
    if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
      GTEST_SKIP() << "can't mount a tmpfs here (" << std::strerror(errno)
                   << "): it takes root, or a namespace of one's own";
    mounted_ = true;
    fs::copy(dir() / "data.sample", data, fs::copy_options::recursive);
    server_.emplace(dir());
    ASSERT_TRUE(server_->waitForPort(copy_.port)) << server_->standardError();
  }
  void TearDown() override {
    server_.reset();
    if (mounted_) ::umount2((dir() / "data").c_str(), MNT_DETACH);
  }

  fs::path dir() const { return copy_.dir.path(); }
  int port() const { return copy_.port; }
  // Leaves no more than the reserve (0.4 MiB of 8) free, or frees it all again.
  void fill(bool full) const {
    fs::path ballast = dir() / "data" / ".ballast";
    if (!full) {
      fs::remove(ballast);
      return;
    }
    std::ofstream(ballast) << std::string(7 * (1 << 20) + 700 * 1024, 'x');
  }

  ts::SiteCopy copy_;
  bool mounted_ = false;
  std::optional<ts::ServerProcess> server_;
};

}  // namespace

TEST_F(FullDisk, ASaveGetsItsTextBackAndWritesNothing) {
  ASSERT_EQ(save(port(), "Kept", "first").status, 302);
  ASSERT_EQ(save(port(), "Kept", "before").status, 302);
  fill(true);
  std::set<std::string> before = filesBelow(dir() / "data");
  struct Case {
    std::string name, title;
  };
  for (const Case& c : {Case{"a new page", "Fresh"}, Case{"an existing page", "Kept"}}) {
    auto res = ts::request(port(), "POST", "/save/" + c.title,
                           "body=" + formEncode("typed & kept") + "&base=abc", form);
    EXPECT_EQ(res.status, 507) << c.name;
    EXPECT_TRUE(holds(res, "disk is nearly full")) << c.name << ": " << res.body;
    EXPECT_TRUE(holds(res, "typed &amp; kept")) << c.name;
    EXPECT_TRUE(holds(res, "name=\"base\" value=\"abc\"")) << c.name;
  }
  EXPECT_EQ(filesBelow(dir() / "data"), before) << "no page, revision or temporary file";
  EXPECT_TRUE(server_->waitForLog("507 POST /save/Fresh from 127.0.0.1: "))
      << server_->standardError();
  EXPECT_TRUE(server_->waitForLog(" free, not more than the reserve of 0.4 MiB"));

  // A revert is refused the same way, in plain text.
  auto history = ts::request(port(), "GET", "/history/Kept");
  const std::string link = "/history/Kept?rev=";
  std::size_t at = history.body.rfind(link);  // the first revision, listed last
  ASSERT_NE(at, std::string::npos) << history.body;
  at += link.size();
  std::string rev = history.body.substr(at, history.body.find('"', at) - at);
  auto revert = ts::request(port(), "POST", "/revert/Kept", "rev=" + rev, form);
  EXPECT_EQ(revert.status, 507) << revert.body;
  EXPECT_TRUE(holds(revert, "not more than the reserve")) << revert.body;
  // Reading goes on.
  for (const std::string target : {"/view/Kept", "/history/Kept", "/search/?q=before", "/pages/"})
    EXPECT_EQ(ts::request(port(), "GET", target).status, 200) << target;

  fill(false);
  EXPECT_EQ(save(port(), "Fresh", "room again").status, 302);
  EXPECT_TRUE(holds(ts::request(port(), "GET", "/view/Fresh"), "room again"));
}

TEST_F(FullDisk, TheIndexSkipsItsUpdateAndSaysWhy) {
  ASSERT_EQ(save(port(), "Indexed", "zebra").status, 302);
  // A page written by hand while the disk is full is not taken in until there is room.
  fill(true);
  std::ofstream(dir() / "data" / "ByHand.txt") << "quagga";
  // The look for hand edits comes every 20 s.
  ASSERT_TRUE(server_->waitForLog("index: update skipped: ", 30s)) << server_->standardError();
  EXPECT_TRUE(holds(ts::request(port(), "GET", "/search/?q=zebra"), "Indexed"));
}
