/*
 * Fills the process environment from a file before looking up the port there.
 */
#include "controller/settings.h"

#include <cstdlib>

#include "platform/dotenv/dotenv.h"
#include "platform/log.h"

namespace controller {

std::string readEnv(const std::string& f) {
  if (platform::Error err = platform::dotenv::load(f))
    platform::log::fatal("Error loading .env file");
  const char* port = std::getenv("PORT");
  // A PORT set but empty counts as missing; null must be ruled out before *port.
  if (port == nullptr || *port == '\0') platform::log::fatal("PORT must be set");
  return port;
}

}  // namespace controller
