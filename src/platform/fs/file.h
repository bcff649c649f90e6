// Whole-file reads and writes with the system's error texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The whole content of the file at path, or e.g. "open templates/x.html: no such file or
// directory" (a notFound error when nothing is there).
Result<std::string> readFile(const std::string& path);

// As readFile, for a file read on every request: each thread keeps the file open while path
// still names that very file (its device, inode and change time, one stat), and reads it from
// the start each time, or, once the file has been left alone for a second, answers from the
// bytes it read then while the stamp stays the same. So every call gives the bytes the file
// holds then, an edit in place or a new file renamed over it alike, without an open and a close
// on each call.
Result<std::string> readFileOften(const std::string& path);

// As readFile, but a symbolic link at path is not followed: it fails with "open path: too many
// levels of symbolic links", whether or not the link leads anywhere.
Result<std::string> readFileNotLink(const std::string& path);

// readFileNotLink for a file read on every request, kept open as readFileOften keeps one.
Result<std::string> readFileNotLinkOften(const std::string& path);

// How often the files readFileOften keeps open are looked at for removal.
inline constexpr std::chrono::nanoseconds keptFileSweepInterval = std::chrono::seconds(1);

// Closes the files readFileOften keeps open, in every thread, that are removed or that their
// paths no longer name, so that a removed file's space is freed; at most once every
// keptFileSweepInterval however often it is called. Every readFileOften calls it, and so does
// each event loop's deadline sweep, so an idle thread lets go too.
void letGoOfRemovedFiles();

// The first max bytes of the file at path (all of it when it is shorter); fails as readFile does.
Result<std::string> readPrefix(const std::string& path, std::size_t max);

// True when the file at path holds exactly bytes (false when it can't be read), read a piece at
// a time: a file of any size is compared without a second copy in memory.
bool fileHolds(const std::string& path, std::string_view bytes);

// True when the files at a and b can be read and hold the same bytes, read a piece at a time.
bool sameContents(const std::string& a, const std::string& b);

// Writes all of data to fd, repeating short writes; a failure reads "write name: reason".
Error writeAll(int fd, std::string_view data, std::string_view name);

}  // namespace platform
