/*
 * Each function makes one system call on a name and turns a failure's errno into an Error naming a
 * path. Those that change something also call noteChangeMade, so that threads keeping stamps read
 * their notices again.
 */
#include "platform/fs/path.h"
#include "platform/fs/watched_stamps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

// access follows links, so a link that leads nowhere counts as absent, as does a path the call
// fails on for another reason.
bool pathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

Error removeFile(const std::string& path) {
  noteChangeMade();
  if (::unlink(path.c_str()) != 0) return systemError("remove", path, errno);
  return Error();
}

Error renameFile(const std::string& from, const std::string& to) {
  noteChangeMade();
  if (::rename(from.c_str(), to.c_str()) != 0) return systemError("rename", to, errno);
  return Error();
}

Error linkFile(const std::string& from, const std::string& to) {
  noteChangeMade();
  if (::link(from.c_str(), to.c_str()) != 0) return systemError("link", to, errno);
  return Error();
}

Result<std::string> readLink(const std::string& path) {
  char target[4096];
  ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n < 0) return std::unexpected(systemError("readlink", path, errno));
  // readlink adds no terminating null, so the string takes its length from n.
  return std::string(target, static_cast<std::size_t>(n));
}

// target is stored as given and need not exist.
Error makeLink(const std::string& target, const std::string& path) {
  noteChangeMade();
  if (::symlink(target.c_str(), path.c_str()) != 0) return systemError("symlink", path, errno);
  return Error();
}

Error setMode(const std::string& path, mode_t mode) {
  noteChangeMade();
  if (::chmod(path.c_str(), mode) != 0) return systemError("chmod", path, errno);
  return Error();
}

}  // namespace platform
