/*
 * Each acquire opens the file anew and waits for a write lock on one byte; the FileLock it returns
 * owns that open.
 */
#include "platform/fs/file_lock.h"
#include "platform/fs/watched_stamps.h"

#include <fcntl.h>

#include <cerrno>

namespace platform {

Result<FileLock> FileLock::acquire(const std::string& path, std::uint64_t offset) {
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  noteChangeMade();
  if (!fd.valid()) return std::unexpected(systemError("open", path, errno));
  // Zeroed because Linux refuses an open file description lock whose l_pid is not 0.
  struct flock range{};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = 1;
  while (::fcntl(fd.get(), F_OFD_SETLKW, &range) != 0) {
    if (errno != EINTR) return std::unexpected(systemError("lock", path, errno));
  }
  return FileLock(std::move(fd));
}

}  // namespace platform
