/*
 * Settles the trailing slash once, so that paths can be built by appending.
 */
#include "model/site.h"

#include <utility>

namespace model {

Site::Site(std::string root) : root_(std::move(root)) {
  // An empty root stays empty: a slash would make its paths absolute.
  if (!root_.empty() && !root_.ends_with('/')) root_ += '/';
}

std::string Site::pageFile(std::string_view title) const {
  return dataDir() + std::string(title) + ".txt";
}

std::string FolderName(std::string path) {
  // "/" itself is kept whole.
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

}  // namespace model
