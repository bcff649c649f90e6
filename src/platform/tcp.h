// Socket options shared by the HTTP server and the SMTP client.
#pragma once

namespace platform {

// Turns on TCP keep-alive for fd: the first probe after periodSeconds idle, then one every
// periodSeconds.
void setKeepAlive(int fd, int periodSeconds);

}  // namespace platform
