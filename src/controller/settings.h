// Settings: the listening port, from the environment variable PORT, which the site's environment
// file may supply.
#pragma once

#include <string>

namespace controller {

// The settings of the web front, fixed before anything listens and only read afterwards.
struct Settings {
  std::string Port;  // the value of PORT as found
};

// Loads the environment file f into the process environment and returns PORT. Ends the process
// with "Error loading .env file" or "PORT must be set" when it can't.
std::string readEnv(const std::string& f);

}  // namespace controller
