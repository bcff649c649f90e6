// FileLock: an exclusive lock on one byte of a file, held by this object's own open of the file.
// It is an open file description lock, so it excludes other threads of this process as well as
// other processes, also on a network file system, and it goes with the descriptor: a process
// that dies holds nothing. Bytes past the end of the file can be locked too, so one file serves
// as many independent locks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/fs/fd.h"

namespace platform {

class FileLock {
 public:
  FileLock() = default;
  // Waits for byte offset of the file at path, which is created (mode 0600) when missing.
  static Result<FileLock> acquire(const std::string& path, std::uint64_t offset);

  // The open file the lock is held by, open for reading and writing.
  const FileDescriptor& file() const { return fd_; }

 private:
  explicit FileLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;  // closing it releases the lock
};

}  // namespace platform
