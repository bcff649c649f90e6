// The HTTP/1.1 server: a listener on every local address and one coroutine per connection,
// run by one thread per core.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/error.h"
#include "platform/http/handler.h"
#include "platform/http/limits.h"

namespace platform::http {

// A listener and its event loops, one per core, each run by a thread of its own.
class Server {
 public:
  // Listens on addr (":" + port, the port a number or a service name; ":0" takes a free one) and
  // readies the loops, serving every request with handler within limits once running. A failure
  // of the listener once serving ends the process with its text as the log line and status 1.
  static Result<std::unique_ptr<Server>> listen(std::string_view addr, Handler handler,
                                                Limits limits = {});
  // Stops serving (see stop) and closes everything still open.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port listened on.
  unsigned short port() const { return port_; }

  // Serves on this thread and one more per further loop until the loops stop; returns why.
  Error run();
  // Serves on threads of its own and returns at once.
  void start();
  // Stops the loops and waits for the threads start made; the connections and work still on the
  // loops go when the server does. Called on the thread that called start.
  void stop();

 private:
  Server() = default;
  static void runLoop(asio::io_context& ioc);

  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<std::thread> threads_;
  unsigned short port_ = 0;
  std::string where_;  // "0.0.0.0:port" or "[::]:port", for the log
};

// Listens on addr (":" + port, the port a number or a service name) and serves every request
// with handler, within limits. Returns only when serving can't start, with the reason; a failure
// of the listener once serving ends the process with its text as the log line and status 1.
Error listenAndServe(std::string_view addr, Handler handler, Limits limits = {});

// The port number that addr (":" + port) names, or why it names none.
Result<unsigned short> resolvePort(std::string_view addr);

}  // namespace platform::http
