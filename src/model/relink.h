// Links updated for a rename: "[[Old]]" made "[[New]]" in a linking page's text.
#pragma once

#include <string>
#include <string_view>

namespace model {

// text with every link to from ("[[from]]", see ForEachPageLink) made a link to to, and nothing
// else changed. In Markdown (markdown true) a link inside code (a code span, a fenced block, an
// indented block) is code, not a link, and stays as it is.
std::string RelinkText(std::string_view text, std::string_view from, std::string_view to,
                       bool markdown);

}  // namespace model
