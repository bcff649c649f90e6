// HTML for a parsed page, written here rather than by the library so that nothing reaches the
// page unchecked: raw HTML is written as text, links and images only where a page may point
// (url_policy.h), [[Title]] links to a page, and headings get ids.
#pragma once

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

}  // namespace platform::markdown
