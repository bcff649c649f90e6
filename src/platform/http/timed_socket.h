// A TCP socket with a deadline for its operations. One sweep per event loop checks the deadlines
// of all the loop's sockets every tick, in place of a timer for each connection: an idle
// connection holds a list entry rather than a timer and its handler. A limit may fire up to one
// tick late.
#pragma once

#include <chrono>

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

  // At time (or within a tick of it) the socket closes, failing what is pending, and timedOut()
  // holds from then on.
  void expires_at(Clock::time_point time) { deadline_ = time; }
  void expires_after(Clock::duration limit) { expires_at(Clock::now() + limit); }
  bool timedOut() const { return timedOut_; }

  asio::ip::tcp::socket& socket() { return socket_; }
  executor_type get_executor() { return socket_.get_executor(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  friend class DeadlineSweep;

  asio::ip::tcp::socket socket_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timedOut_ = false;
  // The loop's list of sockets.
  TimedSocket* previous_ = nullptr;
  TimedSocket* next_ = nullptr;
  DeadlineSweep& sweep_;
};

}  // namespace platform::http
