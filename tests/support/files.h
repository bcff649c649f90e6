// What tests ask of the files a server or a program left: their modes and the names in a folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The permission bits of file (07777), or 0 when it can't be stat'ed.
mode_t modeOf(const std::filesystem::path& file);

// The names in folder, sorted.
std::vector<std::string> folderNames(const std::filesystem::path& folder);

// The names in a site's data folder, sorted, without the history and the index, which have tests
// of their own (the index is a cache of the pages).
std::vector<std::string> dataFiles(const std::filesystem::path& data);

}  // namespace test_support
