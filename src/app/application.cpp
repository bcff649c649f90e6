/*
 * Puts the site's stores, index and mailer on one shared blocking pool and runs an HTTP server
 * whose requests go through router_. A caller runs listen() first and goes on to serve() or
 * serveInBackground() only if it succeeded, because both dereference server_, which is null until
 * then.
 */
#include "app/application.h"

#include "controller/render/links.h"
#include "controller/router.h"
#include "platform/blocking.h"

namespace app {

Application::Application(model::Site site, controller::Settings settings)
    : site_(std::move(site)),
      settings_(std::move(settings)),
      pool_(std::make_unique<platform::asio::thread_pool>(platform::blockingThreads)),
      pages_(site_, *pool_),
      sessions_(site_, *pool_),
      uploads_(site_.filesDir(), *pool_),
      index_(site_, *pool_),
      mailer_(site_, *pool_),
      lockout_(controller::maxLockoutAddresses, controller::maxLoginFailures,
               controller::loginLockoutWindow),
      services_{site_,   pages_,   index_,     sessions_, uploads_,
                mailer_, lockout_, passwords_, limits_} {
  controller::addLinksModifier();
}

Application::~Application() { stop(); }

void Application::start() {
  model::RemoveStaleTemporaryFiles(site_);
  uploads_.tidy();
  index_.start();
  mailer_.startRetries();
}

void Application::route() { controller::Router(router_, services_); }

platform::Error Application::listen(std::string_view addr) {
  // The handler captures this, so the Application must stay alive for as long as the server's
  // loops can call it.
  auto server = platform::http::Server::listen(
      addr, [this](platform::http::Request& r) { return router_.serve(r); });
  if (!server) return server.error();
  server_ = std::move(*server);
  return platform::Error();
}

unsigned short Application::port() const { return server_ ? server_->port() : 0; }

platform::Error Application::serve() { return server_->run(); }

void Application::serveInBackground() { server_->start(); }

void Application::stop() {
  // An explicit stop() is followed by the destructor's, which must not go through the emptied
  // pool_ again.
  if (stopped_) return;
  stopped_ = true;
  if (server_) server_->stop();
  passwords_.stop();
  pages_.stop();
  // After stop() no queued task begins, so join() waits just for those already running.
  pool_->stop();
  pool_->join();
  index_.stop();
  // The pool's work that was dropped (the index's timer, the mail retries, requests' coroutines
  // whose sockets belong to the loops) goes first.
  pool_.reset();
  server_.reset();
}

}  // namespace app
