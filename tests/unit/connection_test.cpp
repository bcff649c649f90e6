// The connection loop's time limits, with limits short enough to watch them run out.
#include "platform/http/connection.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <thread>

#include "platform/http/form.h"
#include "support/http_client.h"
#include "support/run_task.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using test_support::rethrow;

Task<Response> answerOk(Request&) { co_return Response{.status = 200, .header = {}, .body = "ok"}; }

// Serves connections on a loopback port of its own with the given limits, on a thread of its own.
class LocalServer {
 public:
  explicit LocalServer(Limits limits, Handler handler = answerOk)
      : limits_(std::make_shared<const Limits>(limits)),
        handler_(std::make_shared<const Handler>(std::move(handler))) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    asio::co_spawn(io_, acceptLoop(), rethrow);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LocalServer() {
    io_.stop();
    thread_.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  Task<void> acceptLoop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      serveConnection(std::move(socket), handler_, limits_);
    }
  }

  std::shared_ptr<const Limits> limits_;
  std::shared_ptr<const Handler> handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

Limits shortLimits() {
  Limits limits;
  limits.idle = 400ms;
  limits.head = 300ms;
  limits.progress = 300ms;
  limits.linger = 50ms;
  return limits;
}

test_support::HttpResponse getRoot(test_support::Connection& c) {
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  return c.receive();
}

TEST(ConnectionLimits, AHeadThatNeverEndsIsCutOffAtTheHeadLimit) {
  LocalServer server(shortLimits());
  test_support::Connection c("127.0.0.1", server.port(), 3s);
  ASSERT_TRUE(c.connected());
  c.send("GET / HTTP/1.1\r\nHost: x\r\n");  // never finishes the head
  EXPECT_TRUE(c.closedByPeer());
}

TEST(ConnectionLimits, AnIdleConnectionServesThenClosesAtTheIdleLimit) {
  LocalServer server(shortLimits());
  test_support::Connection c("127.0.0.1", server.port(), 3s);
  ASSERT_TRUE(c.connected());
  auto res = getRoot(c);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "ok");
  EXPECT_TRUE(c.closedByPeer());  // silent past the idle limit
}

TEST(ConnectionLimits, ABodyThatStopsArrivingIsCutOffAtTheProgressLimit) {
  LocalServer server(shortLimits());
  test_support::Connection c("127.0.0.1", server.port(), 3s);
  ASSERT_TRUE(c.connected());
  // The handler reads no body, so the connection tries to drain it, and gives up on the client.
  c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly some");
  EXPECT_TRUE(c.closedByPeer());
}

TEST(ConnectionLimits, AHandlerMayTakeLongerThanEveryLimit) {
  // The limits bound what the client does; while the handler works, none of them runs out.
  LocalServer server(shortLimits(), [](Request&) -> Task<Response> {
    asio::steady_timer pause(co_await asio::this_coro::executor, 800ms);
    co_await pause.async_wait(asio::use_awaitable);
    co_return Response{.status = 200, .header = {}, .body = "late"};
  });
  test_support::Connection c("127.0.0.1", server.port(), 3s);
  ASSERT_TRUE(c.connected());
  auto res = getRoot(c);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "late");
}

TEST(ConnectionLimits, ABodyThatTricklesIsCutOffAtItsTotalLimit) {
  struct Case {
    const char* name;
    Limits limits;
  } withinItsTime{"its own time", shortLimits()}, longest{"the longest", shortLimits()};
  withinItsTime.limits.body = 500ms;      // and 1 s more for every 16 KiB, more than this brings
  longest.limits.bodyBytesPerSecond = 1;  // each byte would give the body a second more
  longest.limits.longestBody = 500ms;
  for (const Case& c : {withinItsTime, longest}) {
    LocalServer server(c.limits);
    test_support::Connection conn("127.0.0.1", server.port(), 5s);
    ASSERT_TRUE(conn.connected());
    conn.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
    // One byte at a time, each well inside the progress limit: only the total limit ends it,
    // and the sends after that fail.
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
      std::this_thread::sleep_for(100ms);
      closed = !conn.send("x");
    }
    EXPECT_TRUE(closed) << c.name;
  }
}

TEST(ConnectionLimits, AFormBodyPastTheProcessBudgetIsAnswered503AndCloses) {
  Limits limits = shortLimits();
  limits.maxBodyBytesHeld = 100;
  LocalServer server(limits, [](Request& r) -> Task<Response> {
    Response res;
    if (Error error = co_await parseForm(r)) res.body = error.text();
    co_return res;
  });
  const std::string head =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  {
    test_support::Connection c("127.0.0.1", server.port(), 3s);
    c.send(head + "Content-Length: 10\r\n\r\nbody=small");
    EXPECT_EQ(c.receive().status, 200);
  }
  {
    // A head that declares a body holds nothing of the budget before the body comes.
    test_support::Connection declared("127.0.0.1", server.port(), 3s);
    declared.send(head + "Content-Length: 100\r\n\r\n");
    test_support::Connection c("127.0.0.1", server.port(), 3s);
    c.send(head + "Content-Length: 10\r\n\r\nbody=small");
    EXPECT_EQ(c.receive().status, 200);
  }
  // A body is refused once it outgrows the budget, whatever its framing.
  for (const std::string& rest :
       {"Content-Length: 101\r\n\r\n" + std::string(101, 'a'),
        "Transfer-Encoding: chunked\r\n\r\n65\r\n" + std::string(101, 'a') + "\r\n0\r\n\r\n"}) {
    test_support::Connection c("127.0.0.1", server.port(), 3s);
    c.send(head + rest);
    auto res = c.receive();
    EXPECT_EQ(res.status, 503) << rest;
    EXPECT_EQ(res.header("retry-after"), "5") << rest;
    EXPECT_EQ(res.header("connection"), "close") << rest;
    EXPECT_TRUE(c.closedByPeer()) << rest;
  }
}

}  // namespace
}  // namespace platform::http
