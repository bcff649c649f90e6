// The application: one site served, everything it is made of owned in one place. It is built in
// the order each part needs the ones before it, and stops in the reverse order. main builds it on
// the working directory; a test can build one on a folder of its own and a free port.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "controller/auth/lockout.h"
#include "controller/auth/password.h"
#include "controller/services.h"
#include "controller/settings.h"
#include "model/page.h"
#include "model/page_index.h"
#include "model/sessions.h"
#include "model/site.h"
#include "model/uploads.h"
#include "platform/error.h"
#include "platform/http/mux.h"
#include "platform/http/server.h"
#include "service/mail.h"

namespace app {

class Application {
 public:
  // The parts of site, with settings; nothing runs yet. The cryptography library must be ready.
  Application(model::Site site, controller::Settings settings);
  // Stops everything that runs (see stop).
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const model::Site& site() const { return site_; }
  const controller::Settings& settings() const { return settings_; }

  // The start-up work before anything listens: clears away what saves cut off by a crash left
  // in data/, starts the index and the mail retries.
  void start();

  // Registers the route table on the router.
  void route();

  // Opens the listener on addr (":" + port), or says why it can't.
  platform::Error listen(std::string_view addr);

  // The port listened on.
  unsigned short port() const;

  // Serves on this thread and one more per further core until serving fails; returns why.
  platform::Error serve();

  // Serves on threads of its own and returns at once.
  void serveInBackground();

  // Stops in the reverse order of the building: the event loops, the password checks, the page
  // store's writers and the blocking pool (whose work under way ends first); then the work they
  // held is dropped, the pools' before the loops' that it would resume. Only the first call does
  // anything.
  void stop();

 private:
  model::Site site_;
  controller::Settings settings_;
  std::unique_ptr<platform::asio::thread_pool> pool_;
  model::PageStore pages_;
  model::Sessions sessions_;
  model::UploadStore uploads_;
  model::PageIndex index_;
  service::Mailer mailer_;
  controller::LoginLockout lockout_;
  controller::PasswordChecks passwords_;
  controller::RateLimits limits_;
  controller::Services services_;
  platform::http::ServeMux router_;
  std::unique_ptr<platform::http::Server> server_;
  bool stopped_ = false;
};

}  // namespace app
