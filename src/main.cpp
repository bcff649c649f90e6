// Brindle: a small web server for a personal site. main is the composition root: it builds the
// site's layout from the working directory and the application on it, in the start-up order.
#include <csignal>
#include <string>

#include "app/application.h"
#include "controller/router.h"
#include "controller/settings.h"
#include "model/site.h"
#include "platform/crypto/crypto.h"
#include "platform/log.h"

namespace {

// Logs the start line, has the application register its routes and serves on port p until
// serving fails, which ends the process.
[[noreturn]] void startServer(const std::string& p, app::Application& application) {
  platform::log::print("Start Brindle server on http://localhost:" + p);
  application.route();
  platform::Error err = application.listen(":" + p);
  if (!err) err = application.serve();
  platform::log::fatal(err.text());
}

}  // namespace

int main() {
  // A client or console that went away must not end the process; the write just fails.
  std::signal(SIGPIPE, SIG_IGN);
  if (platform::Error err = platform::crypto::initialize()) platform::log::fatal(err.text());
  controller::validPath();
  const model::Site site;  // the working directory
  controller::Settings settings{controller::readEnv(site.envFile())};
  app::Application application(site, settings);
  application.start();
  startServer(settings.Port, application);
}
