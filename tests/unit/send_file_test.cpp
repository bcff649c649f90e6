// Sending a file over a real loopback connection with sendfile: every byte of a range arrives,
// through send buffers far smaller than the file, and a client that stops reading ends it.
#include "platform/http/send_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "platform/fs/fd.h"
#include "support/is_ok.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace platform::http {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using test_support::IsOk;
using test_support::runTask;

constexpr std::size_t twoMegabytes = 2 << 20;

std::string bytesOfSize(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4093);
  return bytes;
}

struct Connection {
  tcp::socket server;
  tcp::socket client;
};

// Both ends of a loopback TCP connection, with small buffers so that a file of a few megabytes
// fills them many times over.
Task<Connection> connectLoopback() {
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client(executor);
  client.open(tcp::v4());
  client.set_option(asio::socket_base::receive_buffer_size(16 << 10));
  tcp::socket server =
      co_await (acceptor.async_accept(asio::use_awaitable) &&
                client.async_connect(acceptor.local_endpoint(), asio::use_awaitable));
  server.set_option(asio::socket_base::send_buffer_size(16 << 10));
  co_return Connection{std::move(server), std::move(client)};
}

// Everything the client receives until the server's end closes.
Task<std::string> readToEnd(tcp::socket& client) {
  std::string received;
  boost::system::error_code ec;
  co_await asio::async_read(client, asio::dynamic_buffer(received),
                            asio::redirect_error(asio::use_awaitable, ec));
  EXPECT_EQ(ec, asio::error::eof);
  co_return received;
}

class SendFileTest : public testing::Test {
 protected:
  // As the server does: a write to a closed connection fails rather than ends the process.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  // A file of the given content, opened to read; extended to size with a hole when larger.
  FileDescriptor fileWith(const std::string& content, std::uintmax_t size = 0) {
    dir_.write("f", content);
    if (size > content.size()) std::filesystem::resize_file(dir_.path() / "f", size);
    FileDescriptor fd(open((dir_.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    return fd;
  }

  // What the client receives of the range, and what sending it returned.
  std::pair<std::string, Error> send(int fd, std::uint64_t offset, std::uint64_t count) {
    std::string received;
    Error sent;
    bool finished = runTask([&]() -> Task<void> {
      Connection c = co_await connectLoopback();
      auto sendThenClose = [&]() -> Task<void> {
        sent = co_await sendFileRange(c.server, fd, offset, count, 5s);
        c.server.shutdown(tcp::socket::shutdown_send);
      };
      received = co_await (readToEnd(c.client) && sendThenClose());
    }());
    EXPECT_TRUE(finished);
    return {received, sent};
  }

  test_support::TempDir dir_;
};

TEST_F(SendFileTest, SendsEveryByteOfTheRangeAsked) {
  const std::string content = bytesOfSize(twoMegabytes);
  FileDescriptor fd = fileWith(content);
  struct Case {
    const char* name;
    std::uint64_t offset, count;
  };
  const Case cases[] = {
      {"the whole file", 0, twoMegabytes},
      {"a range inside", 12345, 1'000'001},
      {"the last byte", twoMegabytes - 1, 1},
      {"nothing", 100, 0},
  };
  for (const Case& c : cases) {
    auto [received, sent] = send(fd.get(), c.offset, c.count);
    EXPECT_THAT(sent, IsOk()) << c.name;
    EXPECT_EQ(received.size(), c.count) << c.name;
    EXPECT_TRUE(received == content.substr(c.offset, c.count)) << c.name;
  }
  // The descriptor's own position is not moved, so ranges may share it.
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 0);
}

TEST_F(SendFileTest, AFileShorterThanItsRangeFails) {
  const std::string content = bytesOfSize(100'000);
  FileDescriptor fd = fileWith(content);
  auto [received, sent] = send(fd.get(), 50'000, 60'000);
  EXPECT_EQ(sent.text(), "sendfile: the file ended before its range");
  EXPECT_TRUE(received == content.substr(50'000));
}

TEST_F(SendFileTest, AClientThatStopsReadingTimesOut) {
  // Sparse: far more than every buffer on the way holds, without writing it.
  FileDescriptor fd = fileWith("", 64 << 20);
  Error sent;
  ASSERT_TRUE(runTask([&]() -> Task<void> {
    Connection c = co_await connectLoopback();
    sent = co_await sendFileRange(c.server, fd.get(), 0, 64 << 20, 200ms);
  }()));
  EXPECT_EQ(sent.text(), "sendfile: connection timed out");
}

TEST_F(SendFileTest, AClosedConnectionFails) {
  FileDescriptor fd = fileWith(bytesOfSize(twoMegabytes));
  Error sent;
  ASSERT_TRUE(runTask([&]() -> Task<void> {
    Connection c = co_await connectLoopback();
    c.client.close();
    sent = co_await sendFileRange(c.server, fd.get(), 0, twoMegabytes, 5s);
  }()));
  EXPECT_TRUE(sent.text() == "sendfile: connection reset by peer" ||
              sent.text() == "sendfile: broken pipe")
      << sent.text();
}

}  // namespace
}  // namespace platform::http
