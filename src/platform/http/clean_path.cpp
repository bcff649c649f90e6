#include "platform/http/clean_path.h"

#include <vector>

namespace platform::http {

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }

  std::string clean;
  for (std::string_view segment : segments) {
    clean += '/';
    clean += segment;
  }
  // A final "/" names a directory and is kept; "/a/." and "/a/.." name no directory.
  if (clean.empty() || path.ends_with('/')) clean += '/';
  return clean;
}

}  // namespace platform::http
