/*
 * Lists, makes and syncs folders by path, each call opening what it needs and closing it before it
 * returns.
 */
#include "platform/fs/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/fs/fd.h"
#include "platform/fs/watched_stamps.h"

namespace platform {

Result<std::vector<std::string>> listFolder(const std::string& dir) {
  // Closes the folder on every return; the deleter is not run for a null pointer.
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
  if (!folder) return std::unexpected(systemError("open", dir, errno));
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

Result<bool> makeFolder(const std::string& dir, mode_t mode) {
  int failed = ::mkdir(dir.c_str(), mode);
  noteChangeMade();
  if (failed == 0) return true;
  // Whatever has the name gives EEXIST, so false does not promise that dir is a folder.
  if (errno == EEXIST) return false;
  return std::unexpected(systemError("mkdir", dir, errno));
}

Error syncFolder(const std::string& dir) {
  // A folder's entries are synced through a descriptor of the folder itself; O_DIRECTORY makes any
  // other kind of file fail here.
  FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return systemError("open", dir, errno);
  if (::fsync(folder.get()) != 0) return systemError("sync", dir, errno);
  return Error();
}

}  // namespace platform
