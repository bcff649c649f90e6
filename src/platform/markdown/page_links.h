// Links between pages in text: "[[Title]]", Title being one or more ASCII letters and digits
// (the title guard's rule). Any other text between "[[" and "]]" is no link.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::markdown {

struct PageLink {
  std::size_t at = 0;      // where "[[" begins in the text
  std::size_t size = 0;    // the bytes from "[[" to "]]", both included
  std::string_view title;  // within the text
};

// The links in text, in order.
std::vector<PageLink> pageLinksIn(std::string_view text);

// Walks text: link(title) for each [[Title]], other(piece) for the text between.
void forEachPageLink(std::string_view text, const std::function<void(const std::string&)>& link,
                     const std::function<void(std::string_view)>& other);

}  // namespace platform::markdown
