#include "platform/tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

void setKeepAlive(int fd) {
  int on = 1;
  int period = keepAlivePeriodSeconds;
  // Best effort: a socket that refuses keep-alive still works, it only notices a dead peer later.
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
}

}  // namespace platform
