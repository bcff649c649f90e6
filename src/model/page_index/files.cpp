#include "model/page_index/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.h"

namespace model::page_index {

bool DataFolderExists() { return ::access(std::string(dataDir).c_str(), F_OK) == 0; }

std::optional<ino_t> IndexInode() {
  struct stat st{};
  if (::stat(std::string(indexPath).c_str(), &st) != 0) return std::nullopt;
  return st.st_ino;
}

void MakeIndexFolder() { ::mkdir(std::string(indexDir).c_str(), 0700); }

platform::Result<platform::FileLock> LockBuild() {
  return platform::FileLock::acquire(std::string(buildLockPath), 0);
}

void RemoveIndexFiles() {
  const std::string path(indexPath);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

void MakeIndexPrivate() { ::chmod(std::string(indexPath).c_str(), 0600); }

platform::Result<std::string> ReadPagePrefix(const std::string& title, std::size_t limit) {
  const std::string path = std::string(dataDir) + "/" + title + ".txt";
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::systemError("open", path, errno));
  std::string text(limit, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(platform::systemError("read", path, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace model::page_index
