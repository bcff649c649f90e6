// Socket options shared by the HTTP server and the SMTP client.
#pragma once

namespace platform {

// Seconds of silence before the first keep-alive probe, and between probes.
inline constexpr int keepAlivePeriodSeconds = 15;

// Turns on TCP keep-alive for fd with keepAlivePeriodSeconds.
void setKeepAlive(int fd);

}  // namespace platform
