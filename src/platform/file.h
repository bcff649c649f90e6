// Whole-file reads and writes with the system's error texts.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The whole content of the file at path, or e.g. "open templates/x.html: no such file or
// directory" (a notFound error when nothing is there).
Result<std::string> readFile(const std::string& path);

// As readFile, for a file read on every request: each thread keeps the file open while path
// still names that very file (its device, inode and change time, one stat), and reads it from
// the start each time. So every call reads the bytes the file holds then, an edit in place or a
// new file renamed over it alike, without an open and a close on each call.
Result<std::string> readFileOften(const std::string& path);

// As readFile, but a symbolic link at path is not followed: it fails with "open path: too many
// levels of symbolic links", whether or not the link leads anywhere.
Result<std::string> readFileNotLink(const std::string& path);

// readFileNotLink for a file read on every request, kept open as readFileOften keeps one.
Result<std::string> readFileNotLinkOften(const std::string& path);

// Writes all of data to fd, repeating short writes; a failure reads "write name: reason".
Error writeAll(int fd, std::string_view data, std::string_view name);

}  // namespace platform
