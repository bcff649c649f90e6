// What one stat tells of the file a path names: which file it is and how it stood. Two equal
// stamps taken at two moments mean the path named the same file, unchanged as far as the file
// system shows (a write, a rename over it, a chmod all change one of these).
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace platform {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // its contents', in nanoseconds since the epoch
  std::int64_t changed = 0;   // its inode's (contents, name, mode), likewise
  bool operator==(const FileStamp&) const = default;
};

inline std::int64_t nanosecondsSinceEpoch(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline FileStamp stampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, nanosecondsSinceEpoch(st.st_mtim),
          nanosecondsSinceEpoch(st.st_ctim)};
}

}  // namespace platform
