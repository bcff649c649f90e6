#include "platform/fs/file_stamp.h"

#include <cerrno>

namespace platform {

Result<FileStamp> statFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(systemError("stat", path, errno));
  return stampOf(st);
}

Result<FileStamp> statLink(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(systemError("stat", path, errno));
  return stampOf(st);
}

Result<FileStamp> statOpenFile(const FileDescriptor& fd, const std::string& path) {
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(systemError("stat", path, errno));
  return stampOf(st);
}

}  // namespace platform
