// Settings: the listening port, from the environment variable PORT, which the environment
// file may supply.
#pragma once

#include <string>

namespace controller {

// The value of PORT as found, set by initialize() and only read afterwards.
extern std::string& Port;

// Loads the environment file f into the process environment and returns PORT. Ends the process
// with "Error loading .env file" or "PORT must be set" when it can't.
std::string readEnv(const std::string& f);

// Start-up of the web front, before anything listens: readies the cryptography library,
// compiles validPath, sets Port from ".env", clears away what saves cut off by a crash left in
// data/, and starts sending the contact messages the outbox holds.
void initialize();

}  // namespace controller
