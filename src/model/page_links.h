// Links between pages: "[[Title]]" in a page's text, where Title is what the title guard takes
// (ASCII letters and digits). Any other text between "[[" and "]]" is no link.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace model {

struct PageLink {
  std::size_t at = 0;      // where "[[" begins in the text
  std::size_t size = 0;    // the bytes from "[[" to "]]", both included
  std::string_view title;  // within the text
};

// The links in text, in order.
std::vector<PageLink> FindPageLinks(std::string_view text);

}  // namespace model
