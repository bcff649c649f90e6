#include "platform/http/timed_socket.h"

#include <boost/asio/steady_timer.hpp>

#include "platform/fs/file.h"

namespace platform::http {

namespace {
constexpr auto tick = std::chrono::milliseconds(100);
}

// The event loop's sockets and the one timer that checks their deadlines; it ticks only while
// the loop has sockets.
class DeadlineSweep : public asio::execution_context::service {
 public:
  using key_type = DeadlineSweep;
  static inline asio::execution_context::id id;

  explicit DeadlineSweep(asio::execution_context& context)
      : service(context), timer_(static_cast<asio::io_context&>(context)) {}

  void add(TimedSocket& socket) {
    socket.next_ = first_;
    if (first_) first_->previous_ = &socket;
    first_ = &socket;
    if (!ticking_) schedule();
  }

  void remove(TimedSocket& socket) {
    (socket.previous_ ? socket.previous_->next_ : first_) = socket.next_;
    if (socket.next_) socket.next_->previous_ = socket.previous_;
  }

 private:
  void schedule() {
    ticking_ = true;
    timer_.expires_after(tick);
    timer_.async_wait([this](const boost::system::error_code& ec) {
      ticking_ = false;
      if (ec) return;
      sweep();
      // Files kept open for reads go when removed, also those of threads that read nothing now.
      letGoOfRemovedFiles();
      if (first_) schedule();
    });
  }

  // Closes every socket past its deadline with an operation pending, which ends the operation:
  // a client out of time gets nothing more.
  void sweep() {
    auto now = TimedSocket::Clock::now();
    for (TimedSocket* s = first_; s; s = s->next_) {
      if (s->deadline_ > now || s->pending_ == 0) continue;
      s->deadline_ = TimedSocket::Clock::time_point::max();
      s->timedOut_ = true;
      boost::system::error_code ec;
      s->socket_.close(ec);
    }
  }

  void shutdown() override { timer_.cancel(); }

  asio::steady_timer timer_;
  TimedSocket* first_ = nullptr;
  bool ticking_ = false;
};

TimedSocket::TimedSocket(asio::ip::tcp::socket socket)
    : socket_(std::move(socket)),
      sweep_(asio::use_service<DeadlineSweep>(
          asio::query(socket_.get_executor(), asio::execution::context))) {
  sweep_.add(*this);
}

TimedSocket::~TimedSocket() { sweep_.remove(*this); }

}  // namespace platform::http
