// Reading and writing an open file by position, syncing it and locking it. Each failure names
// the path the file was opened from: "read data/.history/changes.log: input/output error".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fs/fd.h"

namespace platform {

// Opens path to read it, following a symbolic link only when follow; "open path: reason". Only a
// regular file is opened, and never waited for: a folder fails with "read path: is a directory",
// a FIFO, a device or a socket with "open path: not a regular file".
Result<FileDescriptor> openToRead(const std::string& path, bool follow = true);

// Creates a file at path to write, failing when anything is there already; "open path: reason".
Result<FileDescriptor> createFile(const std::string& path, mode_t mode = 0600);

// Up to count bytes of fd from offset; fewer only where the file ends.
Result<std::string> readAt(const FileDescriptor& fd, std::uint64_t offset, std::size_t count,
                           const std::string& path);

// Writes all of data to fd at offset.
Error writeAt(const FileDescriptor& fd, std::uint64_t offset, std::string_view data,
              const std::string& path);

// Cuts fd's file to size bytes; "truncate path: reason".
Error truncateFile(const FileDescriptor& fd, std::uint64_t size, const std::string& path);

// Makes fd's bytes durable; "sync path: reason".
Error syncFile(const FileDescriptor& fd, const std::string& path);

// Locks fd's whole file for this descriptor without waiting (a flock lock, which the system lets
// go of with the last descriptor of the open); "lock path: reason" when someone else holds it.
Error lockWithoutWaiting(const FileDescriptor& fd, const std::string& path);

}  // namespace platform
