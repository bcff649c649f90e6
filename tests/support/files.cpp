/*
 * Looks at files on disk through stat and directory listings, giving plain values that tests can
 * compare.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <algorithm>

namespace test_support {

mode_t modeOf(const std::filesystem::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return 0;
  // Drops the file type bits: a regular file's 0100644 becomes 0644.
  return st.st_mode & 07777;
}

std::vector<std::string> folderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename());
  // Directory iteration has no specified order, so comparisons need the sort.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> dataFiles(const std::filesystem::path& data) {
  std::vector<std::string> names = folderNames(data);
  std::erase_if(names, [](const std::string& n) { return n == ".history" || n == ".index"; });
  return names;
}

}  // namespace test_support
