// Brindle: a small web server for a personal site.
#include <csignal>
#include <string>

#include "controller/router.h"
#include "controller/settings.h"
#include "platform/http/mux.h"
#include "platform/http/server.h"
#include "platform/log.h"

namespace {

// Logs the start line, registers the routes with r and serves on port p until serving fails,
// which ends the process.
[[noreturn]] void startServer(const std::string& p, void (*r)()) {
  platform::log::print("Start Brindle server on http://localhost:" + p);
  std::string addr = ":" + p;
  r();
  platform::Error err = platform::http::listenAndServe(addr, [](platform::http::Request& req) {
    return platform::http::defaultServeMux().serve(req);
  });
  platform::log::fatal(err.text());
}

}  // namespace

int main() {
  // A client or console that went away must not end the process; the write just fails.
  std::signal(SIGPIPE, SIG_IGN);
  controller::initialize();
  startServer(controller::Port, controller::Router);
}
