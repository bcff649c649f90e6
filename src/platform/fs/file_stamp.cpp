/*
 * Turns the three forms of stat into one FileStamp, and judges from a stamp's times whether it is
 * old enough to rely on.
 */
#include "platform/fs/file_stamp.h"

#include <algorithm>
#include <cerrno>

namespace platform {

bool restedBefore(const FileStamp& stamp, std::chrono::system_clock::time_point now) {
  constexpr auto rest = std::chrono::seconds(1);
  auto fine = [](std::int64_t t) { return t % 1'000'000'000 != 0; };
  // The later time decides: modified at 5.2 s and changed at 5.7 s, the stamp has rested from 6.7
  // s on. With either at exactly 5 s it never has.
  return fine(stamp.modified) && fine(stamp.changed) &&
         std::chrono::nanoseconds(std::max(stamp.modified, stamp.changed)) + rest <=
             now.time_since_epoch();
}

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
