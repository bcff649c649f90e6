// Links between pages: "[[Title]]" in a page's text, where Title is what the title guard takes
// (ASCII letters and digits). Any other text between "[[" and "]]" is no link. The Markdown
// renderer finds them by the same rule, so a link the index records is the link a page shows.
#pragma once

#include <string_view>
#include <vector>

#include "platform/markdown/page_links.h"

namespace model {

using PageLink = platform::markdown::PageLink;

// The links in text, in order.
std::vector<PageLink> FindPageLinks(std::string_view text);

}  // namespace model
