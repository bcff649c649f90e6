#include "model/page_links.h"

namespace model {
namespace {

bool isTitleByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::vector<PageLink> FindPageLinks(std::string_view text) {
  std::vector<PageLink> links;
  for (std::size_t at = text.find("[["); at != std::string_view::npos;
       at = text.find("[[", at + 1)) {
    std::size_t end = at + 2;
    while (end < text.size() && isTitleByte(text[end])) ++end;
    if (end == at + 2 || text.substr(end, 2) != "]]") continue;
    links.push_back({at, end + 2 - at, text.substr(at + 2, end - at - 2)});
    at = end + 1;
  }
  return links;
}

}  // namespace model
