#include "model/page_links.h"

#include <unordered_set>

#include "model/title.h"
#include "platform/ascii.h"

namespace model {

void ForEachPageLink(std::string_view text, const std::function<void(const PageLink&)>& found) {
  std::unordered_set<std::string_view> titles;
  for (std::size_t at = text.find("[["); at != std::string_view::npos;
       at = text.find("[[", at + 1)) {
    // The longest run of title bytes after "[[": a link when "]]" closes it.
    std::size_t end = at + 2;
    while (end < text.size() && platform::asciiIsAlnum(text[end])) ++end;
    std::string_view title = text.substr(at + 2, end - at - 2);
    if (!IsTitle(title) || text.substr(end, 2) != "]]") continue;
    if (!titles.contains(title)) {
      if (titles.size() >= maxLinkedTitles) continue;
      titles.insert(title);
    }
    found({at, end + 2 - at, title});
    at = end + 1;
  }
}

}  // namespace model
