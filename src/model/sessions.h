// The owner's sessions end together: each session token is bound to the site's session epoch,
// a random value kept in "data/.sessions" (the one folder the service may write), and a logout
// draws a new one. Every process serving the folder reads the file when it checks a session, so
// a logout ends every session on all of them at once.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace model {

inline constexpr std::string_view sessionEpochFile = "data/.sessions";

// The current epoch; "" until the first logout. An unreadable file gives the system's error.
platform::Result<std::string> LoadSessionEpoch();

// Ends every session: replaces the epoch with a fresh random one in one step, durably.
platform::Error EndAllSessions();

}  // namespace model
