#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd.h"

namespace platform {
namespace {

Result<std::string> readAll(const FileDescriptor& fd, const std::string& path) {
  // A regular file whose size is known is read in one call: asking for one byte more than its
  // size shows the end without a second read that returns nothing.
  struct stat st{};
  bool sized = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  std::size_t chunk = sized ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  std::string content;
  for (;;) {
    std::size_t have = content.size();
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
    if (n == 0 || (sized && static_cast<std::size_t>(n) < chunk)) return content;
    chunk = 65536;  // more than it held when we looked: read on to the end
  }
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
