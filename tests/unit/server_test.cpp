// The server's cap on open connections, with a cap low enough to reach.
#include "platform/http/server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;

// listenAndServe in a child process of its own, which never returns; stopped by its PID.
class ForkedServer {
 public:
  ForkedServer(int port, Limits limits) {
    pid_ = ::fork();
    if (pid_ == 0) {
      Error failure = listenAndServe(
          ":" + std::to_string(port),
          [](Request&) -> Task<Response> {
            co_return Response{.status = 200, .header = {}, .body = "ok"};
          },
          limits);
      ::_exit(failure ? 1 : 0);
    }
  }
  ~ForkedServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

// Waits until port takes connections. The probes close at once, so at most one of them is still
// counted when the test's own connections arrive, and that one only delays the first of them.
bool listening(int port) {
  for (int i = 0; i < 200; ++i) {
    if (test_support::Connection("127.0.0.1", port).connected()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// One kept-alive request; true when it was answered.
bool answers(test_support::Connection& c) {
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  return c.receive().status == 200;
}

TEST(ServerCapacity, AtTheCapTheNextConnectionWaitsUntilOneCloses) {
  const int port = test_support::freePort();
  Limits limits;
  limits.maxConnections = 2;
  ForkedServer server(port, limits);
  ASSERT_TRUE(listening(port));
  std::vector<std::unique_ptr<test_support::Connection>> open;
  for (int i = 0; i < 2; ++i) {
    open.push_back(std::make_unique<test_support::Connection>("127.0.0.1", port, 10s));
    ASSERT_TRUE(answers(*open.back()));
  }
  // The system completes the handshake, but the server leaves it in the backlog.
  test_support::Connection waiting("127.0.0.1", port, 1s);
  ASSERT_TRUE(waiting.connected());
  EXPECT_FALSE(answers(waiting));
  EXPECT_TRUE(answers(*open.front()));  // the open ones go on being served

  open.erase(open.begin());
  EXPECT_EQ(waiting.receive().status, 200);  // the request sent above, answered now
  EXPECT_TRUE(answers(waiting));
}

}  // namespace
}  // namespace platform::http
