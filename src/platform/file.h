// Whole-file reads with the system's error texts.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The whole content of the file at path, or e.g. "open templates/x.html: no such file or
// directory".
Result<std::string> readFile(const std::string& path);

// Writes all of data to fd, repeating short writes; returns 0, or the errno of the failed write.
int writeAll(int fd, std::string_view data);

}  // namespace platform
