// A TCP socket with a deadline for its operations. One sweep per event loop checks the deadlines
// of all the loop's sockets every tick, in place of a timer for each connection: an idle
// connection holds a list entry rather than a timer and its handler. A limit may fire up to one
// tick late.
#pragma once

#include <chrono>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/task.h"

namespace platform::http {

class DeadlineSweep;

// The names are those of the stream it stands in for, so the protocol's reads and writes take it.
class TimedSocket {
 public:
  using executor_type = asio::ip::tcp::socket::executor_type;
  using Clock = std::chrono::steady_clock;

  explicit TimedSocket(asio::ip::tcp::socket socket);
  ~TimedSocket();
  TimedSocket(const TimedSocket&) = delete;
  TimedSocket& operator=(const TimedSocket&) = delete;

  // At time (or within a tick of it) the socket closes if an operation is pending, failing it,
  // and timedOut() holds from then on.
  void expires_at(Clock::time_point time) { deadline_ = time; }
  void expires_after(Clock::duration limit) { expires_at(Clock::now() + limit); }
  bool timedOut() const { return timedOut_; }

  asio::ip::tcp::socket& socket() { return socket_; }
  executor_type get_executor() { return socket_.get_executor(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          socket_.async_read_some(buffers, tracked(std::move(handler)));
        },
        token, buffers);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          socket_.async_write_some(buffers, tracked(std::move(handler)));
        },
        token, buffers);
  }
  // Completes once the client has sent something (or closed), holding no buffer meanwhile.
  template <class Token>
  auto async_wait_read(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          socket_.async_wait(asio::socket_base::wait_read, tracked(std::move(handler)));
        },
        token);
  }

 private:
  friend class DeadlineSweep;

  // handler, counted as pending until it runs: a deadline ends only operations under way, as
  // the stream's timer did, never a connection whose handler is still at work.
  template <class Handler>
  auto tracked(Handler handler) {
    ++pending_;
    auto executor = asio::get_associated_executor(handler, socket_.get_executor());
    return asio::bind_executor(executor,
                               [this, handler = std::move(handler)](auto... results) mutable {
                                 --pending_;
                                 std::move(handler)(results...);
                               });
  }

  asio::ip::tcp::socket socket_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timedOut_ = false;
  unsigned pending_ = 0;
  // The loop's list of sockets.
  TimedSocket* previous_ = nullptr;
  TimedSocket* next_ = nullptr;
  DeadlineSweep& sweep_;
};

}  // namespace platform::http
