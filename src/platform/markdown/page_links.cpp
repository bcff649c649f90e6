/*
 * Finds [[Title]] links in one forward scan and, from the offsets it records, splits text into
 * links and the pieces between.
 */
#include "platform/markdown/page_links.h"

#include "platform/ascii.h"

namespace platform::markdown {

std::vector<PageLink> pageLinksIn(std::string_view text) {
  std::vector<PageLink> links;
  for (std::size_t at = text.find("[["); at != std::string_view::npos;
       at = text.find("[[", at + 1)) {
    // The longest run of title bytes after "[[": a link when "]]" closes it.
    std::size_t end = at + 2;
    while (end < text.size() && asciiIsAlnum(text[end])) ++end;
    // A failed try moves on by one byte only: in "[[[Ab]]" the try at 0 meets a third "[", and the
    // link at 1 is still found.
    if (end == at + 2 || text.substr(end, 2) != "]]") continue;
    links.push_back({at, end + 2 - at, text.substr(at + 2, end - at - 2)});
    // The last "]", so the search resumes just after the link.
    at = end + 1;
  }
  return links;
}

void forEachPageLink(std::string_view text, const std::function<void(const std::string&)>& link,
                     const std::function<void(std::string_view)>& other) {
  std::size_t done = 0;
  for (const PageLink& found : pageLinksIn(text)) {
    if (found.at > done) other(text.substr(done, found.at - done));
    link(std::string(found.title));
    done = found.at + found.size;
  }
  if (done < text.size()) other(text.substr(done));
}

}  // namespace platform::markdown
