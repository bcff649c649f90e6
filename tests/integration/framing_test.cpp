// Requests whose framing a proxy in front might read differently from the server: each is
// refused before any handler runs and closes the connection, so nothing hidden in its body ever
// runs as a request of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/http_client.h"
#include "support/server_process.h"

namespace ts = test_support;
using namespace std::chrono_literals;

namespace {

class Framing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.ready) << s.server.standardError(); }
  bool pageExists(const std::string& title) const {
    return std::filesystem::exists(s.site.dir.path() / "data" / (title + ".txt"));
  }
  ts::RunningSite s;
};

// A save that must never run: it would write data/Smuggled.txt.
const std::string smuggled =
    "POST /save/Smuggled HTTP/1.1\r\nHost: x\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 6\r\n\r\nbody=x";

}  // namespace

TEST_F(Framing, TransferEncodingsOtherThanOneChunkedAreRefusedAndNothingHiddenRuns) {
  struct Case {
    std::string name;
    std::string fields;  // the request's framing fields
    int status;
  };
  const std::vector<Case> cases = {
      {"chunked then identity", "Transfer-Encoding: chunked, identity\r\n", 400},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", 400},
      {"empty element", "Transfer-Encoding: ,chunked\r\n", 400},
      {"not a token", "Transfer-Encoding: chun ked\r\n", 400},
      {"gzip", "Transfer-Encoding: gzip\r\n", 501},
      {"xchunked", "Transfer-Encoding: xchunked\r\n", 501},
      {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", 501},
      {"with Content-Length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
  };
  for (const auto& c : cases) {
    ts::Connection conn("127.0.0.1", s.port(), 3s);
    // The body, read as chunked, would be one chunk holding the hidden request; read any other
    // way, the hidden request follows the head.
    std::string hidden = "0\r\n\r\n" + smuggled;
    conn.send("POST /save/Outer HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n" + hidden);
    auto res = conn.receive();
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.header("connection"), "close") << c.name;
    EXPECT_TRUE(conn.closedByPeer()) << c.name;
    EXPECT_FALSE(pageExists("Outer")) << c.name;
    EXPECT_FALSE(pageExists("Smuggled")) << c.name;
  }
}

TEST_F(Framing, AnHttp10RequestWithTransferEncodingIsRefused) {
  std::string raw = ts::sendThenHalfClose(
      s.port(),
      "POST /save/Outer HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 400 ")) << raw;
  EXPECT_EQ(raw.find("HTTP/1.1", 1), std::string::npos) << "a second response: " << raw;
  EXPECT_FALSE(pageExists("Smuggled"));
}

TEST_F(Framing, OneChunkedCodingInAnyCaseIsReadAsTheBody) {
  ts::Connection conn("127.0.0.1", s.port());
  conn.send(
      "POST /save/Plain HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ChUnKeD\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\n7\r\nbody=ok\r\n0\r\n\r\n");
  EXPECT_EQ(conn.receive().status, 302);
  EXPECT_EQ(ts::readFileOrEmpty(s.site.dir.path() / "data/Plain.txt"), "ok");
}

TEST_F(Framing, AChunkedBodyWithBareLineFeedsIsRefusedAtOnce) {
  ts::Connection conn("127.0.0.1", s.port(), 5s);  // well inside the 60 s the server would wait
  conn.send(
      "POST /save/Bare HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\n7\nbody=ok\n0\n\n");
  auto res = conn.receive();
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.header("connection"), "close");
  EXPECT_TRUE(conn.closedByPeer());
  EXPECT_FALSE(pageExists("Bare"));
}

TEST_F(Framing, ATargetTooLongForARedirectIsRefusedWith414) {
  // The title passes the guard, but a redirect naming it would not fit in a header field.
  ts::Connection conn("127.0.0.1", s.port());
  conn.send("GET /view/" + std::string(100 << 10, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
  auto res = conn.receive();
  EXPECT_EQ(res.status, 414);
  EXPECT_EQ(res.body, "414 URI Too Long");
  EXPECT_TRUE(conn.closedByPeer());
  // Long targets that fit are served as before.
  EXPECT_EQ(ts::request(s.port(), "GET",
                        "/view/" + std::string(200, 'b') + "?q=" + std::string(12000, 'c'))
                .status,
            302);
}

TEST_F(Framing, ChunkFramingLinesAreBoundedAndChunkDataMayHoldAnyByte) {
  struct Case {
    std::string name;
    std::string title;
    std::string contentType;
    std::string chunks;  // the body as sent, or its start when the server must refuse it
    int status;
    std::string stored;  // the saved text when the status is 302
    std::string method = "POST";
    std::string target = "";  // "/save/" + title unless set
  };
  const std::string form = "application/x-www-form-urlencoded";
  const std::string multipart = "multipart/form-data; boundary=b0";
  const std::string field = "--b0\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\nx\r";
  auto chunk = [](const std::string& data) {
    std::ostringstream out;
    out << std::hex << data.size() << "\r\n" << data << "\r\n";
    return out.str();
  };
  const std::vector<Case> cases = {
      {"a chunk size line that never ends", "Endless", form, "1;" + std::string(8 << 10, 'x'), 400,
       ""},
      {"the same, drained after a page that reads no body", "Drained", form,
       "1;" + std::string(8 << 10, 'x'), 400, "", "GET", "/"},
      {"a trailer section that never ends", "Trailer", form,
       "7\r\nbody=ok\r\n0\r\nX-Trailer: " + std::string(8 << 10, 'x'), 400, ""},
      {"extensions within the bound", "Extended", form,
       "7;" + std::string(3000, 'e') + "\r\nbody=ok\r\n0\r\n\r\n", 302, "ok"},
      {"chunk data that begins with LF", "Split", form, "6\r\nbody=a\r\n2\r\n\nb\r\n0\r\n\r\n", 302,
       "a\nb"},
      {"a multipart body split between CR and LF", "Parts", multipart,
       chunk(field) + chunk("\n--b0--\r\n") + "0\r\n\r\n", 302, "x"},
  };
  for (const auto& c : cases) {
    ts::Connection conn("127.0.0.1", s.port(), 5s);  // well inside the 60 s the server would wait
    const std::string target = c.target.empty() ? "/save/" + c.title : c.target;
    conn.send(c.method + " " + target + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" +
              "Content-Type: " + c.contentType + "\r\n\r\n" + c.chunks);
    auto res = conn.receive();
    EXPECT_EQ(res.status, c.status) << c.name;
    if (c.status == 302) {
      EXPECT_EQ(ts::readFileOrEmpty(s.site.dir.path() / "data" / (c.title + ".txt")), c.stored)
          << c.name;
      continue;
    }
    EXPECT_EQ(res.header("connection"), "close") << c.name;
    EXPECT_TRUE(conn.closedByPeer()) << c.name;
    EXPECT_FALSE(pageExists(c.title)) << c.name;
  }
}
