// HTML for a parsed page, written here rather than by the library so that nothing reaches the
// page unchecked: raw HTML is written as text, links and images only where a page may point
// (url_policy.h), [[Title]] links to a page, and headings get ids.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <cmark-gfm.h>

#include "platform/markdown/markdown.h"

namespace platform::markdown {

// document as HTML, with its headings. A refused link is written as its text; a link to another
// site gets rel="nofollow ugc noopener"; an image from another site is written as a link to it
// (as its alt text inside another link), a refused image as its alt text. Page links are made in
// text outside code, links and images, with class "missing" when options.exists says so.
Rendered writeHtml(cmark_node* document, const Options& options);

// The text of node's subtree without markup: text and code, a break as a space, and with
// pageLinks [[Title]] as Title.
std::string textOf(cmark_node* node, bool pageLinks);

// Walks text: link(title) for each [[Title]] (Title being ASCII letters and digits), other(piece)
// for the text between.
void forEachPageLink(std::string_view text, const std::function<void(const std::string&)>& link,
                     const std::function<void(std::string_view)>& other);

}  // namespace platform::markdown
