/*
 * Opens files as owned descriptors, then reads, writes, truncates, syncs and locks through
 * descriptors the caller keeps. Reads and writes name their offset, so they neither use nor move
 * the file position. Calls that may change a file report it with noteChangeMade before looking at
 * the result, so a failed attempt is reported too.
 */
#include "platform/fs/open_file.h"
#include "platform/fs/watched_stamps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Result<FileDescriptor> openToRead(const std::string& path, bool follow) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer (nor a device for its line); it
  // changes nothing for a regular file.
  FileDescriptor fd(::open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) return std::unexpected(systemError("open", path, errno));
  // Asks the descriptor, not the path, so the file checked is the one opened even if path is
  // renamed over meanwhile.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(systemError("stat", path, errno));
  // A folder fails as its read would; a FIFO, a device or a socket would wait or never end.
  if (S_ISDIR(st.st_mode)) return std::unexpected(systemError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("open " + path + ": not a regular file"));
  return fd;
}

Result<FileDescriptor> createFile(const std::string& path, mode_t mode) {
  // O_EXCL fails with EEXIST when anything has the name, even a dangling symbolic link, so an
  // existing file is never opened or cut short.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  noteChangeMade();
  if (!fd.valid()) return std::unexpected(systemError("open", path, errno));
  return fd;
}

Result<std::string> readAt(const FileDescriptor& fd, std::uint64_t offset, std::size_t count,
                           const std::string& path) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    ssize_t n =
        ::pread(fd.get(), bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemError("read", path, errno));
    // The end of the file: asked for 10 bytes where 4 are left, the call returns 4, and at or past
    // the end an empty string, not an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

Error writeAt(const FileDescriptor& fd, std::uint64_t offset, std::string_view data,
              const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd.get(), data.data() + done, data.size() - done,
                         static_cast<off_t>(offset + done));
    noteChangeMade();
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", path, errno);
    // A short write goes on from where it stopped; after a failure, the bytes already written stay
    // in the file.
    done += static_cast<std::size_t>(n);
  }
  return Error();
}

Error truncateFile(const FileDescriptor& fd, std::uint64_t size, const std::string& path) {
  int failed = ::ftruncate(fd.get(), static_cast<off_t>(size));
  noteChangeMade();
  if (failed != 0) return systemError("truncate", path, errno);
  return Error();
}

Error syncFile(const FileDescriptor& fd, const std::string& path) {
  if (::fsync(fd.get()) != 0) return systemError("sync", path, errno);
  return Error();
}

// The lock belongs to the open file, so a second open of path conflicts even within this process,
// and fails at once with EWOULDBLOCK.
Error lockWithoutWaiting(const FileDescriptor& fd, const std::string& path) {
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return systemError("lock", path, errno);
  return Error();
}

}  // namespace platform
