// Operations on a name in the file system: removing, renaming, symbolic links and permission
// bits. Failures read as the system's do: "remove data/x: permission denied".
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/error.h"

namespace platform {

// True when something (a file, a folder, a link that leads somewhere) is at path.
bool pathExists(const std::string& path);

// Removes the file (or symbolic link) at path; "remove path: reason" (notFound when it is gone).
Error removeFile(const std::string& path);

// Gives the file at from the name to, replacing what is there; "rename to: reason".
Error renameFile(const std::string& from, const std::string& to);

// Gives the file at from the further name to, which must be free; "link to: reason".
Error linkFile(const std::string& from, const std::string& to);

// Where the symbolic link at path leads; "readlink path: reason".
Result<std::string> readLink(const std::string& path);

// Makes a symbolic link at path that leads to target; "symlink path: reason".
Error makeLink(const std::string& target, const std::string& path);

// Sets the permission bits of the file at path; "chmod path: reason".
Error setMode(const std::string& path, mode_t mode);

}  // namespace platform
