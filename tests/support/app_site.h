// The application built in this process on a copy of the sample site, serving on a free port of
// its own: handlers' tests without a child process, whose start-up, signals and exit the
// child-process tests (server_process.h) check instead.
#pragma once

#include <memory>

#include "app/application.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace test_support {

class InProcessSite {
 public:
  // Copies the sample site and starts the application on it, as main does; ready says whether
  // it serves.
  InProcessSite();
  // Stops the application, in its own order.
  ~InProcessSite();
  InProcessSite(const InProcessSite&) = delete;
  InProcessSite& operator=(const InProcessSite&) = delete;

  int port() const { return app_ ? app_->port() : 0; }
  const TempDir& dir() const { return copy_.dir; }
  app::Application& application() { return *app_; }

  bool ready = false;

 private:
  SiteCopy copy_;
  std::unique_ptr<app::Application> app_;
};

}  // namespace test_support
