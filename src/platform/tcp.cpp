#include "platform/tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

void setKeepAlive(int fd, int periodSeconds) {
  int on = 1;
  // Best effort: a socket that refuses keep-alive still works, it only notices a dead peer later.
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &periodSeconds, sizeof periodSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &periodSeconds, sizeof periodSeconds);
}

}  // namespace platform
