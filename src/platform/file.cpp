#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/fd.h"

namespace platform {
namespace {

constexpr std::size_t firstReadRoom = 64 << 10;

// Reads the rest of fd into content, until a read returns nothing; each read takes as much as
// there is already, so a large file takes few reads.
Result<std::string> readRest(const FileDescriptor& fd, const std::string& path,
                             std::string content) {
  for (;;) {
    std::size_t have = content.size();
    std::size_t chunk = std::max(have, firstReadRoom);
    ssize_t n = 0;
    int failure = 0;
    // Reads straight into the string's new room, which is never filled with zeros first.
    content.resize_and_overwrite(have + chunk, [&](char* data, std::size_t) {
      n = ::read(fd.get(), data + have, chunk);
      failure = errno;
      return have + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0 && failure == EINTR) continue;
    if (n < 0) return std::unexpected(systemError("read", path, failure));
    if (n == 0) return content;
  }
}

// The files read whole are regular files, which a read fills as far as they go: one read into
// room to spare shows the end, with no stat to learn the size first. Only a larger file takes
// more reads.
Result<std::string> readAll(const FileDescriptor& fd, const std::string& path) {
  thread_local std::unique_ptr<char[]> room = std::make_unique_for_overwrite<char[]>(firstReadRoom);
  ssize_t n;
  do {
    n = ::read(fd.get(), room.get(), firstReadRoom);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(systemError("read", path, errno));
  std::string content(room.get(), static_cast<std::size_t>(n));
  if (static_cast<std::size_t>(n) < firstReadRoom) return content;
  return readRest(fd, path, std::move(content));
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(systemError("open", path, errno));
  return readAll(fd, path);
}

Result<std::string> readFileNotLink(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(systemError("open", path, errno));
  return readAll(fd, path);
}

Error writeAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("write", name, errno);
    if (n == 0)
      return systemError("write", name, EIO);  // a device that takes nothing would loop forever
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

}  // namespace platform
