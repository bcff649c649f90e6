// Links between pages: "[[Title]]" in a page's text, where Title is what the title guard takes
// (ASCII letters and digits). Any other text between "[[" and "]]" is no link.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace model {

// Distinct titles a page links to: the first this many in the text count, and a link to any
// other title is plain text. What a page costs the link table and a view is bounded by it.
inline constexpr std::size_t maxLinkedTitles = 1000;

struct PageLink {
  std::size_t at = 0;      // where "[[" begins in the text
  std::size_t size = 0;    // the bytes from "[[" to "]]", both included
  std::string_view title;  // within the text
};

// Calls found with each link in text, in order, holding nothing per link but the distinct
// titles seen (at most maxLinkedTitles).
void ForEachPageLink(std::string_view text, const std::function<void(const PageLink&)>& found);

}  // namespace model
