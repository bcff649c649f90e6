// What a page route costs the server whatever the stored text, read from /proc: a diff of
// millions of lines and a view of a page of many links peak at a small multiple of what they
// send, however many lines or links the text holds.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/content_types.h"
#include "support/http_client.h"
#include "support/memory.h"
#include "support/server_process.h"

namespace ts = test_support;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t MiB = 1 << 20;

std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

// Saves text as title's page, as the edit form would post it, its bytes as they are.
int save(int port, const std::string& title, const std::string& text) {
  const std::string body = ts::multipartField("body", text) + "--b0--\r\n";
  ts::Connection conn("127.0.0.1", port, 30s);
  conn.send("POST /save/" + title + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
            "Content-Type: multipart/form-data; boundary=b0\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
  return conn.receive().status;
}

struct Cost {
  ts::HttpResponse response;
  std::size_t peakRise = 0;  // bytes the server's peak resident memory rose by
};

// GET target, with the server's peak memory measured from just before it.
Cost getAndMeasure(pid_t pid, int port, const std::string& target) {
  ts::resetPeak(pid);
  std::size_t before = ts::statusBytes(pid, "VmRSS");
  Cost cost;
  ts::Connection conn("127.0.0.1", port, 30s);
  conn.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  cost.response = conn.receive();
  conn.closedByPeer();  // the server is done with the request
  std::size_t peak = ts::statusBytes(pid, "VmHWM");
  cost.peakRise = peak - std::min(peak, before);
  return cost;
}

}  // namespace

TEST(RouteCost, ADiffOfMillionsOfLinesPeaksUnder64MiB) {
  if (ts::sanitized) GTEST_SKIP() << "memory is the sanitizer's in this build";
  ts::RunningSite s;
  ASSERT_TRUE(s.ready) << s.server.standardError();
  const std::string emptyLines(MiB, '\n');
  const std::string oneByteLines = repeated("a\n", 10 * MiB);
  const struct {
    const char* title;
    std::string from, to;  // from empty: to is the first revision
    std::string summary;
  } cases[] = {
      {"Empty", "", emptyLines, "1048576 lines added, 0 removed, 0 the same."},
      {"EmptyChanged", repeated("b\n", MiB), emptyLines,
       "1048576 lines added, 524288 removed, 0 the same."},
      {"OneByte", "", oneByteLines, "5242880 lines added, 0 removed, 0 the same."},
      {"OneByteChanged", oneByteLines, repeated("a\nb\n", 10 * MiB),
       "5242879 lines added, 5242879 removed, 1 the same."},
  };
  for (const auto& c : cases) {
    if (!c.from.empty()) {
      ASSERT_EQ(save(s.port(), c.title, c.from), 302) << c.title;
    }
    ASSERT_EQ(save(s.port(), c.title, c.to), 302) << c.title;
    Cost cost = getAndMeasure(s.server.pid(), s.port(), std::string("/diff/") + c.title);
    EXPECT_EQ(cost.response.status, 200) << c.title;
    EXPECT_NE(cost.response.body.find(c.summary), std::string::npos) << c.title;
    EXPECT_LT(cost.peakRise, 64 * MiB)
        << c.title << ": " << cost.peakRise / MiB << " MiB more at the peak";
  }
}

TEST(RouteCost, AViewOfAPageOfLinksPeaksAtASmallMultipleOfWhatItSendsAndAConstant) {
  if (ts::sanitized) GTEST_SKIP() << "memory is the sanitizer's in this build";
  ts::RunningSite s;
  ASSERT_TRUE(s.ready) << s.server.standardError();
  const struct {
    const char* title;
    std::string text;
  } cases[] = {
      {"OneLink", repeated("[[a]]", 4 * MiB)},
      {"ManyLinks", repeated("[[a]][[b1]] x [[Welcome]]\n", 4 * MiB)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(save(s.port(), c.title, c.text), 302) << c.title;
    Cost cost = getAndMeasure(s.server.pid(), s.port(), std::string("/view/") + c.title);
    ASSERT_EQ(cost.response.status, 200) << c.title;
    const std::size_t sent = cost.response.body.size();
    EXPECT_GT(sent, c.text.size()) << c.title;
    // A few copies of the text and its HTML, and the constant of the Markdown renders kept
    // (at most 16 MiB) with the copies of the text that finding them takes.
    EXPECT_LT(cost.peakRise, 4 * sent + 32 * MiB)
        << c.title << ": " << cost.peakRise / MiB << " MiB more at the peak for " << sent / MiB
        << " MiB sent";
  }
}

TEST(RouteCost, TheLinksOfManyPagesCostNoMemoryThatGrowsWithThem) {
  if (ts::sanitized) GTEST_SKIP() << "memory is the sanitizer's in this build";
  ts::SiteCopy site;
  // 100 pages of 10,000 distinct links each, every one linking to Hub first.
  constexpr int pages = 100, linksPerPage = 10000;
  for (int p = 0; p < pages; ++p) {
    std::string text = "[[Hub]]";
    for (int l = 1; l < linksPerPage; ++l)
      text += " [[L" + std::to_string(p) + "x" + std::to_string(l) + "]]";
    site.dir.write("data/Many" + std::to_string(p) + ".txt", text);
  }
  site.dir.write("data/Hub.txt", "the hub");
  // Built at the first start, read at the second: neither holds the links in memory.
  for (const char* start : {"building the index", "opening it again"}) {
    ts::ServerProcess server(site.dir.path());
    ASSERT_TRUE(server.waitForLog("Start Brindle server") && server.waitForPort(site.port))
        << start << ": " << server.standardError();
    // The index is ready once the view lists every page linking to Hub.
    bool listed = false;
    for (int tries = 0; tries < 600 && !listed; ++tries) {
      listed = ts::request(site.port, "GET", "/view/Hub").body.find("/view/Many99\"") !=
               std::string::npos;
      if (!listed) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(listed) << start << ": the backlinks never came";
    auto hub = ts::request(site.port, "GET", "/view/Hub");
    EXPECT_NE(hub.body.find("/view/Many0\""), std::string::npos) << start;
    std::size_t peak = ts::statusBytes(server.pid(), "VmHWM");
    EXPECT_LT(peak, 64 * MiB) << start << ": " << peak / MiB << " MiB at the peak";
  }
}
