// Parsing with cmark-gfm, one text at a time in the whole process: while it parses inlines, the
// library adds its extensions' characters to a table all parsers share and takes them out after,
// so two parses at once could each lose the other's strikethrough or tables.
#pragma once

#include <string_view>

#include <cmark-gfm.h>

#include "platform/markdown/render_memory.h"

namespace platform::markdown {

// The parser's options: invalid UTF-8 (and NUL) replaced by U+FFFD.
inline constexpr int kCmarkOptions = CMARK_OPT_VALIDATE_UTF8;

struct Parsed {
  cmark_node* document = nullptr;     // nullptr when the parse would pass memory's limit
  cmark_llist* extensions = nullptr;  // the ones used, for the renderer
};

// text parsed as CommonMark with strikethrough, task lists, and tables and autolinks unless
// their cost in text would pass its bound (input_limits.h). Everything lives in memory; a text
// whose inline HTML is too costly to scan is not parsed.
Parsed parse(RenderMemory& memory, std::string_view text);

}  // namespace platform::markdown
