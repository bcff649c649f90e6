// Markdown to HTML: CommonMark with GitHub's tables, strikethrough, autolinks and task lists,
// through cmark-gfm, made safe for text anyone may have written. No raw HTML passes (it shows as
// text), links and images go only where a page may send a reader, and [[Title]] links to a page.
// Every render is bounded in time and memory: a text that would need more is not rendered.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::markdown {

// Texts longer than this are not rendered as Markdown.
inline constexpr std::size_t kMaxTextBytes = 512 * 1024;

// The most memory the parser may hold for one text; a text that needs more is not rendered as
// Markdown. Prose at kMaxTextBytes needs 4 to 11 MiB; a text of many tiny blocks or marks (a
// heading, list and table every 200 bytes, say) passes the bound below that length.
inline constexpr std::size_t kMaxRenderBytes = 16 * 1024 * 1024;

// One heading, for a table of contents.
struct Heading {
  int level = 1;       // 1 to 6
  std::string text;    // the heading's text, without markup
  std::string anchor;  // the heading's id in the HTML
};

struct Rendered {
  // True when the text was not rendered (longer than kMaxTextBytes, or too costly to parse
  // within the bounds); html and toc are then empty and the caller shows the text as text.
  bool tooLong = false;
  std::string html;
  std::vector<Heading> toc;  // the headings in order
};

struct Options {
  // Whether the page with this title exists; a link to one that does not gets class "missing".
  // Unset: every page exists.
  std::function<bool(const std::string& title)> exists;
  // Whether what a link or an image to a path on this site ("/files/a.png") leads to is there;
  // one whose target is not gets class "missing". Unset: every target is there.
  std::function<bool(const std::string& path)> targetExists;
};

// text rendered as HTML, with its headings.
Rendered render(std::string_view text, const Options& options = {});

// text without its Markdown marks, as plain text (for snippets and summaries): paragraphs and
// other blocks separated by blank lines, list items and table rows by line feeds, [[Title]] as
// Title. A text Render would not render comes back as it is.
std::string plainText(std::string_view text);

// The most memory the calling thread's last Render or plainText held in the parser, in bytes
// (for tests and benchmarks of the bound).
std::size_t lastRenderPeakBytes();

}  // namespace platform::markdown
