// The template modifier x-markdown: {{body:x-markdown}} shows the text as Markdown made safe
// (platform/markdown), its [[Title]] links as x-links makes them; a text too long or too costly
// to render shows as x-links shows it. A page's template also gets the list "toc" (its headings)
// and the section "too_long_for_markdown". Templates that name none of these render as before.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "model/site.h"
#include "platform/markdown/markdown.h"
#include "platform/templates/templates.h"

namespace controller {

// text rendered as Markdown, its links to site's pages marked missing or not. Renders are kept
// by site and the text's bytes: the same text is parsed again only when a page it links to has
// come or gone since.
std::shared_ptr<const platform::markdown::Rendered> renderMarkdown(const model::Site& site,
                                                                   std::string_view text);

// A text and its Markdown rendering, made once for a response that shows it twice (its headings
// and its body).
struct RenderedText {
  std::string_view text;
  std::shared_ptr<const platform::markdown::Rendered> rendered;
};

// text as HTML: its Markdown rendering, or x-links' HTML when it is not rendered. With given,
// the rendering of a text with given's bytes is given's.
std::string markdownHtml(const model::Site& site, std::string_view text,
                         const RenderedText* given = nullptr);

// Adds, for a page whose text is text, the list "toc" (level, text, anchor per heading) and the
// section "too_long_for_markdown" when the text is not rendered. Returns the rendering, valid
// while text is.
RenderedText addMarkdownValues(const model::Site& site, std::string_view text,
                               platform::templates::Sections& sections,
                               platform::templates::Lists& lists);

// Makes x-markdown known to the templates, each render giving the site it links in; only the
// first call does anything.
void addMarkdownModifier();

}  // namespace controller
