// Links between pages: "[[Title]]" in a page's text, where Title is what the title guard takes
// (ASCII letters and digits). Any other text between "[[" and "]]" is no link. The Markdown
// renderer finds them by the same rule, so a link the index records is the link a page shows.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/markdown/page_links.h"

namespace model {

using PageLink = platform::markdown::PageLink;

// Distinct titles a page links to: the first this many in the text count, and a link to any
// other title is plain text, in the view and in the index alike.
inline constexpr std::size_t maxLinkedTitles = platform::markdown::maxLinkedTitles;

// Calls found with each link in text, in order, holding nothing per link but the distinct
// titles seen (at most maxLinkedTitles).
void ForEachPageLink(std::string_view text, const std::function<void(const PageLink&)>& found);

}  // namespace model
