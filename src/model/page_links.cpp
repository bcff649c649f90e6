#include "model/page_links.h"

#include "model/title.h"
#include "platform/ascii.h"

namespace model {

std::vector<PageLink> FindPageLinks(std::string_view text) {
  std::vector<PageLink> links;
  for (std::size_t at = text.find("[["); at != std::string_view::npos;
       at = text.find("[[", at + 1)) {
    // The longest run of title bytes after "[[": a link when "]]" closes it.
    std::size_t end = at + 2;
    while (end < text.size() && platform::asciiIsAlnum(text[end])) ++end;
    std::string_view title = text.substr(at + 2, end - at - 2);
    if (!IsTitle(title) || text.substr(end, 2) != "]]") continue;
    links.push_back({at, end + 2 - at, title});
    at = end + 1;
  }
  return links;
}

}  // namespace model
