// Links between pages in text: "[[Title]]", Title being one or more ASCII letters and digits
// (the title guard's rule). Any other text between "[[" and "]]" is no link. Only the first
// maxLinkedTitles distinct titles of a text link: what a page costs the index and a view is
// bounded by them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform::markdown {

// Distinct titles a text links to: the first this many count, and [[Title]] naming any other
// title is plain text.
inline constexpr std::size_t maxLinkedTitles = 1000;

struct PageLink {
  std::size_t at = 0;      // where "[[" begins in the text
  std::size_t size = 0;    // the bytes from "[[" to "]]", both included
  std::string_view title;  // within the text
};

// Calls found with each link in text, in order, holding nothing per link but the distinct
// titles seen (at most maxLinkedTitles).
void scanPageLinks(std::string_view text, const std::function<void(const PageLink&)>& found);

// Walks text: link(title) for each [[Title]], other(piece) for the text between.
void forEachPageLink(std::string_view text, const std::function<void(const std::string&)>& link,
                     const std::function<void(std::string_view)>& other);

}  // namespace platform::markdown
