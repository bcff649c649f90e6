#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"

namespace platform {
namespace {

Result<std::string> readAll(const FileDescriptor& fd, const std::string& path) {
  std::string content;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemError("read", path, errno));
    if (n == 0) return content;
    content.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
