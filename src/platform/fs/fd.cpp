#include "platform/fs/fd.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

int FileDescriptor::close() {
  int fd = release();
  if (fd < 0) return 0;
  // Linux frees the descriptor even when close fails, so it is never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace platform
