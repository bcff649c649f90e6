/*
 * Finds page links by handing the text to the Markdown code.
 */
#include "model/page_links.h"

namespace model {

std::vector<PageLink> FindPageLinks(std::string_view text) {
  return platform::markdown::pageLinksIn(text);
}

}  // namespace model
