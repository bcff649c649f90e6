// Whole-file reads with the system's error texts.
#pragma once

#include <string>

#include "platform/error.h"

namespace platform {

// The whole content of the file at path, or e.g. "open templates/x.html: no such file or
// directory".
Result<std::string> readFile(const std::string& path);

}  // namespace platform
