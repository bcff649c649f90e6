// Opening a file under a served folder (the site's static/, the uploads) for one request: only
// clean paths without dot-files, never a way out of the folder, only regular files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fs/fd.h"

namespace platform::http {

// A file opened for serving, and what one fstat told of it then.
struct ServedFile {
  FileDescriptor fd;
  struct stat stat{};
};

// True when relative (a decoded URL path below the folder's prefix, without a leading "/") may
// name a served file: not empty, spelled as cleanPath spells it (no empty, "." or ".." segment,
// no final "/"), no segment starting with "." and no NUL.
bool isServablePath(std::string_view relative);

// The folder at path, opened to serve files from (not kept from being renamed or replaced).
Result<FileDescriptor> openServedFolder(const std::string& path);

// The folder at path, kept open by each thread that serves from it and opened again after a
// second, so that a folder created, removed or put in its place is seen within a second and a
// request costs no open of the folder. A missing folder is a notFound error, as from
// openServedFolder, kept as long. The descriptor is the thread's until its next call.
Result<int> servedFolder(const std::string& path);

// The regular file relative names under the folder root, opened to read. A symbolic link is
// followed only while it stays inside the folder. Opening never blocks (a FIFO or a device is
// refused after an open that does not wait). Every refusal is a notFound error: a path
// isServablePath refuses ("open a/../b: not a servable path"), a missing file, a link out of
// the folder ("open x: invalid cross-device link"), a directory or anything else that is not a
// regular file ("open x: not a regular file"); other failures (too many open files) are not.
Result<ServedFile> openServedFile(int root, std::string_view relative);

// openServedFile for a kernel without openat2: follows no symbolic link at all, opening one
// segment at a time with O_NOFOLLOW.
Result<ServedFile> openServedFileBySegments(int root, std::string_view relative);

}  // namespace platform::http
