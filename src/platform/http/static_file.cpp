#include "platform/http/static_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/http/clean_path.h"

namespace platform::http {
namespace {

// O_NONBLOCK: opening a FIFO must not wait for a writer; it has no effect on a regular file.
constexpr int openFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// A refusal reads as the system's error does but is always notFound: the client learns only
// that nothing is served there.
Error refusal(std::string_view relative, int errnum) {
  Error err = systemError("open", relative, errnum);
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
    case EXDEV:   // a link out of the folder
    case ELOOP:   // a link where none may be followed
    case EACCES:  // a file the server may not read is not the site's
    case ENXIO:   // a socket, or a device with nothing behind it
    case ENODEV:
    case EISDIR:
      return Error::notFound(err.text());
    default:
      return err;
  }
}

Error refusedBecause(std::string_view relative, std::string_view why) {
  std::string text;
  text.append("open ").append(relative).append(": ").append(why);
  return Error::notFound(std::move(text));
}

Result<ServedFile> regularFileOnly(FileDescriptor fd, std::string_view relative) {
  ServedFile file{std::move(fd), {}};
  if (fstat(file.fd.get(), &file.stat) != 0) return std::unexpected(refusal(relative, errno));
  if (!S_ISREG(file.stat.st_mode)) {
    return std::unexpected(refusedBecause(relative, "not a regular file"));
  }
  return file;
}

}  // namespace

bool isServablePath(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
  std::string rooted;
  rooted.append("/").append(relative);
  if (cleanPath(rooted) != rooted || rooted.ends_with('/')) return false;
  for (std::size_t slash = 0; slash != std::string_view::npos;
       slash = rooted.find('/', slash + 1)) {
    if (rooted.compare(slash + 1, 1, ".") == 0) return false;
  }
  return true;
}

Result<FileDescriptor> openServedFolder(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(systemError("open", path, errno));
  return fd;
}

Result<int> servedFolder(const std::string& path) {
  struct Kept {
    std::string path;
    Result<FileDescriptor> folder;
    std::chrono::steady_clock::time_point opened;
  };
  // A site serves from one folder or two: a short list, searched in order.
  thread_local std::vector<Kept> kept;
  auto now = std::chrono::steady_clock::now();
  auto found = std::ranges::find(kept, path, &Kept::path);
  if (found == kept.end()) {
    found = kept.insert(kept.end(), {path, openServedFolder(path), now});
  } else if (now - found->opened >= std::chrono::seconds(1)) {
    found->folder = openServedFolder(path);
    found->opened = now;
  }
  if (!found->folder) return std::unexpected(found->folder.error());
  return found->folder->get();
}

Result<ServedFile> openServedFile(int root, std::string_view relative) {
  if (!isServablePath(relative))
    return std::unexpected(refusedBecause(relative, "not a servable path"));
  std::string path(relative);
  open_how how{};
  how.flags = openFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  FileDescriptor fd;
  long opened;
  do {
    opened = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    // A kernel before 5.6, or a sandbox that refuses the call.
    if (errno == ENOSYS || errno == EPERM) return openServedFileBySegments(root, relative);
    return std::unexpected(refusal(relative, errno));
  }
  return regularFileOnly(FileDescriptor(static_cast<int>(opened)), relative);
}

Result<ServedFile> openServedFileBySegments(int root, std::string_view relative) {
  if (!isServablePath(relative))
    return std::unexpected(refusedBecause(relative, "not a servable path"));
  FileDescriptor folder;
  int at = root;
  std::size_t start = 0;
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', start)) {
    std::string segment(relative.substr(start, slash - start));
    FileDescriptor next(
        openat(at, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return std::unexpected(refusal(relative, errno));
    folder = std::move(next);
    at = folder.get();
    start = slash + 1;
  }
  std::string name(relative.substr(start));
  FileDescriptor fd(openat(at, name.c_str(), openFlags | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(refusal(relative, errno));
  return regularFileOnly(std::move(fd), relative);
}

}  // namespace platform::http
