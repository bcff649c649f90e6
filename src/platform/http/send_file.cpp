#include "platform/http/send_file.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace platform::http {
namespace {

// One call moves at most this much, so that a fast client does not keep the loop thread from
// its other connections: between calls that fill it, the task lets them run.
constexpr std::size_t chunkBytes = 1 << 20;

Error sendfileError(int errnum) { return Error("sendfile: " + reasonText(errnum)); }

Error nonBlocking(asio::ip::tcp::socket& socket) {
  // Asio knows the mode it set last, so only the first file on a connection costs a call.
  if (socket.native_non_blocking()) return Error();
  boost::system::error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) return Error("sendfile: " + ec.message());
  return Error();
}

// Waits until the socket's send buffer has room, at most progress.
Task<Error> awaitRoom(asio::ip::tcp::socket& socket, asio::steady_timer& timer,
                      std::chrono::steady_clock::duration progress) {
  using namespace asio::experimental::awaitable_operators;
  boost::system::error_code ec;
  timer.expires_after(progress);
  auto ready = co_await (socket.async_wait(asio::socket_base::wait_write,
                                           asio::redirect_error(asio::use_awaitable, ec)) ||
                         timer.async_wait(asio::use_awaitable));
  if (ready.index() == 1) co_return sendfileError(ETIMEDOUT);
  if (ec) co_return Error("sendfile: " + ec.message());
  co_return Error();
}

}  // namespace

Task<Error> sendFileRange(asio::ip::tcp::socket& socket, int fd, std::uint64_t offset,
                          std::uint64_t count, std::chrono::steady_clock::duration progress) {
  if (Error err = nonBlocking(socket)) co_return err;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto position = static_cast<off_t>(offset);
  while (count > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, chunkBytes));
    ssize_t sent = ::sendfile(socket.native_handle(), fd, &position, chunk);
    if (sent > 0) {
      count -= static_cast<std::uint64_t>(sent);
      if (static_cast<std::size_t>(sent) == chunk && count > 0) {
        co_await asio::post(executor, asio::use_awaitable);
      }
      continue;
    }
    if (sent == 0) co_return Error("sendfile: the file ended before its range");
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return sendfileError(errno);
    if (Error err = co_await awaitRoom(socket, timer, progress)) co_return err;
  }
  co_return Error();
}

Task<Error> sendHeadAndFileRange(asio::ip::tcp::socket& socket, std::string_view head, int fd,
                                 std::uint64_t offset, std::uint64_t count,
                                 std::chrono::steady_clock::duration progress) {
  if (Error err = nonBlocking(socket)) co_return err;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  // MSG_MORE: the head waits for the file's first bytes, and a small file goes in one segment.
  const int flags = MSG_NOSIGNAL | (count > 0 ? MSG_MORE : 0);
  while (!head.empty()) {
    ssize_t sent = ::send(socket.native_handle(), head.data(), head.size(), flags);
    if (sent >= 0) {
      head.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return sendfileError(errno);
    if (Error err = co_await awaitRoom(socket, timer, progress)) co_return err;
  }
  co_return co_await sendFileRange(socket, fd, offset, count, progress);
}

}  // namespace platform::http
