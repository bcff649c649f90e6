// What one stat tells of the file a path names: which file it is and how it stood. Two equal
// stamps taken at two moments mean the path named the same file, unchanged as far as the file
// system shows (a write, a rename over it, a chmod all change one of these).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/fs/fd.h"

namespace platform {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // its contents', in nanoseconds since the epoch
  std::int64_t changed = 0;   // its inode's (contents, name, mode), likewise
  std::uint32_t mode = 0;     // its type and permission bits
  bool operator==(const FileStamp&) const = default;

  bool isRegular() const { return S_ISREG(mode); }
  bool isLink() const { return S_ISLNK(mode); }
  // The same file as other: same device and inode.
  bool sameFile(const FileStamp& other) const {
    return device == other.device && inode == other.inode;
  }
};

inline std::int64_t nanosecondsSinceEpoch(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline FileStamp stampOf(const struct stat& st) {
  return {st.st_dev,
          st.st_ino,
          st.st_size,
          nanosecondsSinceEpoch(st.st_mtim),
          nanosecondsSinceEpoch(st.st_ctim),
          static_cast<std::uint32_t>(st.st_mode)};
}

// Whether stamp's times are a second or more before now: a write gives a file the time of the
// file system's clock, which moves in ticks, so a file changed within the last second may change
// again and keep its stamp, while one changed after a stamp has rested gets a later time. Times
// without a fraction of a second (a file system that keeps whole seconds, or two) never count.
bool restedBefore(const FileStamp& stamp, std::chrono::system_clock::time_point now);

// The stamp of the file path names, a symbolic link followed; a failure reads "stat path:
// reason" (a notFound error when nothing is there).
Result<FileStamp> statFile(const std::string& path);

// As statFile, but a symbolic link at path is stamped itself, not followed.
Result<FileStamp> statLink(const std::string& path);

// The stamp of the file open as fd, which was opened from path (named in a failure).
Result<FileStamp> statOpenFile(const FileDescriptor& fd, const std::string& path);

}  // namespace platform
