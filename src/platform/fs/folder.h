// Folders: listing one and making one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// The names of the entries of the folder at dir, "." and ".." aside, in no order; a failure
// reads "open dir: reason" (a notFound error when there is no such folder).
Result<std::vector<std::string>> listFolder(const std::string& dir);

// Makes the folder at dir with the permission bits mode (less the file-creation mask): true
// when it made it, false when a folder or file was there already; "mkdir dir: reason" else.
Result<bool> makeFolder(const std::string& dir, mode_t mode = 0700);

// Makes the entries of the folder at dir (names made, renamed, removed) durable; "open dir:
// reason" or "sync dir: reason". Unlike syncPath, it syncs at once and says why it failed.
Error syncFolder(const std::string& dir);

}  // namespace platform
