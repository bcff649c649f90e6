#include "controller/settings.h"

#include <cstdlib>

#include "controller/router.h"
#include "model/page.h"
#include "model/page_index.h"
#include "platform/crypto/crypto.h"
#include "platform/dotenv/dotenv.h"
#include "platform/log.h"
#include "service/mail.h"

namespace controller {

// Never destroyed, like every process-wide setting.
std::string& Port = *new std::string;

std::string readEnv(const std::string& f) {
  if (platform::Error err = platform::dotenv::load(f))
    platform::log::fatal("Error loading .env file");
  const char* port = std::getenv("PORT");
  if (port == nullptr || *port == '\0') platform::log::fatal("PORT must be set");
  return port;
}

void initialize() {
  if (platform::Error err = platform::crypto::initialize()) platform::log::fatal(err.text());
  validPath();
  Port = readEnv(".env");
  model::RemoveStaleTemporaryFiles();
  model::StartPageIndex();
  service::StartRetries();
}

}  // namespace controller
