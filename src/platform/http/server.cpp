#include "platform/http/server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/fs/fd.h"
#include "platform/http/connection.h"
#include "platform/log.h"
#include "platform/tcp.h"

namespace platform::http {
namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto firstRetryDelay = 5ms;
constexpr auto maxRetryDelay = 1s;

// Lets the process hold as many connections as the system allows it.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The cores this process may run on (fewer than the machine has when it is pinned).
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

struct Listener {
  FileDescriptor fd;
  bool ipv6;
};

// A listening socket on every local address: IPv6 that also takes IPv4 where the system allows,
// else IPv4 alone.
Result<Listener> openListener(std::string_view addr, unsigned short port) {
  std::string where = "listen tcp " + std::string(addr);
  bool ipv6 = true;
  FileDescriptor fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    ipv6 = false;
    fd = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  }
  if (!fd.valid()) return std::unexpected(Error(where + ": socket: " + reasonText(errno)));
  int on = 1, off = 0;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc;
  if (ipv6) {
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_any;
    sa.sin6_port = htons(port);
    rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  if (rc != 0) return std::unexpected(Error(where + ": bind: " + reasonText(errno)));
  if (::listen(fd.get(), SOMAXCONN) != 0)
    return std::unexpected(Error(where + ": listen: " + reasonText(errno)));
  return Listener{std::move(fd), ipv6};
}

// Accept failures that come and go (resources running out, a client giving up early).
bool isTemporary(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EAGAIN:
    case EINTR:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
    case ECONNRESET:
    case ETIMEDOUT:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

std::string formatDelay(std::chrono::milliseconds delay) {
  if (delay >= 1s && delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

// The connections open now, held below a cap. Connections close on every loop; the accept loop
// waits for room on a timer of its own loop, which the close that makes room cancels.
class ConnectionCount : public std::enable_shared_from_this<ConnectionCount> {
 public:
  ConnectionCount(const asio::any_io_executor& acceptLoop, std::size_t most)
      : most_(std::max<std::size_t>(most, 1)), room_(acceptLoop) {}

  // Counts a connection the accept loop has just taken.
  void opened() { open_.fetch_add(1, std::memory_order_relaxed); }

  // Counts a connection that has ended, on whatever loop served it.
  void closed() {
    if (open_.fetch_sub(1, std::memory_order_acq_rel) == most_)
      asio::post(room_.get_executor(), [self = shared_from_this()] { self->room_.cancel(); });
  }

  // Returns once fewer than the cap are open; runs on the accept loop. The close that makes room
  // either comes before the count is read here, or posts its wake-up after it, which runs only
  // once this wait has begun.
  Task<void> awaitRoom() {
    while (open_.load(std::memory_order_acquire) >= most_) {
      room_.expires_at(std::chrono::steady_clock::time_point::max());
      boost::system::error_code ec;
      co_await room_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

 private:
  std::atomic<std::size_t> open_{0};
  const std::size_t most_;
  asio::steady_timer room_;
};

// Accepts connections for as long as the listener works and deals them out to the loops in
// turn, never more than the limits' cap at once; returns the failure that ends accepting.
Task<Error> acceptLoop(tcp::acceptor acceptor, std::vector<asio::io_context::executor_type> loops,
                       std::shared_ptr<const Handler> handler, Limits limits, std::string where) {
  std::size_t next = 0;
  std::chrono::milliseconds delay{0};
  auto count = std::make_shared<ConnectionCount>(acceptor.get_executor(), limits.maxConnections);
  auto shared = std::make_shared<const Limits>(limits);
  for (;;) {
    co_await count->awaitRoom();
    boost::system::error_code ec;
    // Waiting for a connection, then taking it onto its loop, leaves no operation of this loop
    // that holds another loop's socket: each loop can go without reaching into another.
    co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
    tcp::socket socket(loops[next % loops.size()]);
    if (!ec) acceptor.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    ++next;
    if (ec) {
      std::string text = "accept tcp " + where + ": " + reasonText(ec.value());
      if (!isTemporary(ec)) co_return Error(text);
      delay = delay.count() == 0 ? firstRetryDelay
                                 : std::min(delay * 2, std::chrono::milliseconds(maxRetryDelay));
      log::print("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
      asio::steady_timer timer(acceptor.get_executor(), delay);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    delay = std::chrono::milliseconds(0);
    socket.set_option(tcp::no_delay(true), ec);
    setKeepAlive(socket.native_handle());
    count->opened();
    serveConnection(std::move(socket), handler, shared, [count] { count->closed(); });
  }
}

}  // namespace

Result<unsigned short> resolvePort(std::string_view addr) {
  std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos || addr.find(':') != colon)
    return std::unexpected(
        Error("listen tcp: address " + std::string(addr) + ": too many colons in address"));
  std::string port(addr.substr(colon + 1));
  bool numeric = !port.empty() &&
                 std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) {
    if (port.size() > 5 || std::stoul(port) > 65535)
      return std::unexpected(Error("listen tcp: address " + port + ": invalid port"));
    return static_cast<unsigned short>(std::stoul(port));
  }
  servent entry{}, *found = nullptr;
  char buf[1024];
  if (!port.empty() && getservbyname_r(port.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 &&
      found)
    return static_cast<unsigned short>(ntohs(static_cast<uint16_t>(found->s_port)));
  return std::unexpected(Error("listen tcp: lookup tcp/" + port + ": unknown port"));
}

Result<std::unique_ptr<Server>> Server::listen(std::string_view addr, Handler handler,
                                               Limits limits) {
  raiseOpenFileLimit();
  auto port = resolvePort(addr);
  if (!port) return std::unexpected(port.error());
  auto listener = openListener(addr, *port);
  if (!listener) return std::unexpected(listener.error());

  // One event loop per thread, each connection on one of them: no lock is shared between
  // connections, and a connection's operations never run concurrently.
  std::unique_ptr<Server> server(new Server);
  unsigned threads = usableCores();
  std::vector<asio::io_context::executor_type> loops;
  try {
    for (unsigned i = 0; i < threads; ++i) {
      server->loops_.push_back(std::make_unique<asio::io_context>(1));
      loops.push_back(server->loops_.back()->get_executor());
      // Creates the loop's event machinery now, while descriptors are plentiful, rather than at
      // its first connection, perhaps when they have run out.
      asio::steady_timer warmUp(*server->loops_.back());
    }
  } catch (const std::exception& e) {
    return std::unexpected(Error("listen tcp " + std::string(addr) + ": " + e.what()));
  }
  asio::io_context& first = *server->loops_.front();
  boost::system::error_code ec;
  tcp::acceptor acceptor(first);
  acceptor.assign(listener->ipv6 ? tcp::v6() : tcp::v4(), listener->fd.get(), ec);
  if (ec)
    return std::unexpected(
        Error("listen tcp " + std::string(addr) + ": " + reasonText(ec.value())));
  listener->fd.release();           // the acceptor owns it now
  acceptor.non_blocking(true, ec);  // a wake-up another took the connection of answers at once
  auto local = acceptor.local_endpoint(ec);
  server->port_ = local.port();
  server->where_ = (listener->ipv6 ? "[::]:" : "0.0.0.0:") + std::to_string(local.port());

  // Accepting ends only with a failure, which ends the process: a server that no longer accepts
  // must not go on looking alive. Stopping the loops ends it without a failure.
  asio::co_spawn(
      first,
      acceptLoop(std::move(acceptor), loops, std::make_shared<const Handler>(std::move(handler)),
                 limits, server->where_),
      [where = server->where_](const std::exception_ptr& fault, Error failure) {
        if (fault) {
          try {
            std::rethrow_exception(fault);
          } catch (const std::exception& e) {
            failure = Error("accept tcp " + where + ": " + e.what());
          } catch (...) {
            failure = Error("accept tcp " + where + ": accept loop failed");
          }
        }
        log::fatal(failure.text());
      });
  return server;
}

Server::~Server() {
  stop();
  // Connections on the other loops hold the connection count, whose timer belongs to the first
  // loop (the accept loop): that loop goes last, once nothing on the others can reach it.
  while (!loops_.empty()) loops_.pop_back();
}

void Server::runLoop(asio::io_context& ioc) {
  auto work = asio::make_work_guard(ioc);
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      // A fault in one operation must not stop the others; this thread goes on serving.
      log::print(std::string("http: serving failed: ") + e.what());
    }
  }
}

Error Server::run() {
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < loops_.size(); ++i)
    workers.emplace_back(runLoop, std::ref(*loops_[i]));
  runLoop(*loops_.front());
  for (auto& worker : workers) worker.join();
  return Error("accept tcp " + where_ + ": serving stopped");
}

void Server::start() {
  for (auto& loop : loops_) threads_.emplace_back(runLoop, std::ref(*loop));
}

void Server::stop() {
  for (auto& loop : loops_) loop->stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

Error listenAndServe(std::string_view addr, Handler handler, Limits limits) {
  auto server = Server::listen(addr, std::move(handler), limits);
  if (!server) return server.error();
  return (*server)->run();
}

}  // namespace platform::http
