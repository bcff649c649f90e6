// Path cleaning, which every request path goes through before routing. Properties: the clean path
// starts with "/", holds no empty, "." or ".." segment, ends in "/" exactly when the path did (or
// is "/"), names only segments of the path in their order, and cleaning it again changes nothing.
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/clean_path.h"
#include "property.h"

namespace {

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  std::string clean = platform::http::cleanPath(path);

  fuzz::require(clean.starts_with('/'), "a clean path starts with /");
  fuzz::require(platform::http::cleanPath(clean) == clean, "cleaning twice changes nothing");
  fuzz::require(clean.ends_with('/') == (path.ends_with('/') || clean == "/"),
                "a final / is kept, and only that one");

  std::string_view inner(clean);
  inner.remove_prefix(1);
  if (inner.ends_with('/')) inner.remove_suffix(1);
  if (inner.empty()) return 0;
  std::vector<std::string_view> original = segments(path);
  std::size_t from = 0;
  for (std::string_view segment : segments(inner)) {
    fuzz::require(!segment.empty() && segment != "." && segment != "..",
                  "no empty, . or .. segment survives");
    while (from < original.size() && original[from] != segment) ++from;
    fuzz::require(from < original.size(), "every segment comes from the path, in its order");
    ++from;
  }
  return 0;
}
