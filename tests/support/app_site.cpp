/*
 * Brings the application up in the test's own process; a failed crypto set-up or listen returns
 * early, so ready stays false and no requests are served.
 */
#include "support/app_site.h"

#include "platform/crypto/crypto.h"

namespace test_support {

InProcessSite::InProcessSite() {
  if (platform::crypto::initialize()) return;
  app_ = std::make_unique<app::Application>(model::Site(copy_.dir.path().string()),
                                            controller::Settings{std::to_string(copy_.port)});
  app_->start();
  app_->route();
  if (app_->listen(":0")) return;
  app_->serveInBackground();
  ready = true;
}

InProcessSite::~InProcessSite() = default;

}  // namespace test_support
