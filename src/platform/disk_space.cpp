/*
 * Measures a file system with statvfs, derives the reserve from its total size, and compares that
 * with the space available to unprivileged processes. A missing folder passes the check; other
 * statvfs failures are returned as they are.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

// bytes in MiB with one decimal, "0.3 MiB".
std::string mebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

Result<DiskSpace> diskSpace(const std::string& folder) {
  struct statvfs fs{};
  if (::statvfs(folder.c_str(), &fs) != 0)
    return std::unexpected(systemError("statvfs", folder, errno));
  return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize,
                   static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize};
}

std::uint64_t DiskReserve::bytesFor(std::uint64_t size) const {
  // Taking whole hundreds and the remainder apart avoids overflowing size * percent, yet rounds
  // down the same: 250 bytes at 5 % give 10 + 2 = 12.
  return std::min(size / 100 * percent + size % 100 * percent / 100, maxBytes);
}

Error checkRoomToGrow(const std::string& folder, const DiskReserve& reserve) {
  auto space = diskSpace(folder);
  if (!space) return space.error().isNotFound() ? Error() : space.error();
  std::uint64_t kept = reserve.bytesFor(space->size);
  if (space->available > kept) return Error();
  return Error::noSpace(folder + ": " + mebibytes(space->available) +
                        " free, not more than the reserve of " + mebibytes(kept));
}

}  // namespace platform
