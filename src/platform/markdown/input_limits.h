// What of the parser a text may use and still be parsed in bounded time. Debian 12's cmark-gfm
// spends time quadratic in a few shapes of text (fixed in later releases); one pass over the
// bytes measures those shapes first, and a feature whose cost would pass its bound is left out.
// Shapes that cost memory in proportion to the time they take are bounded by the parse's
// memory limit instead (render_memory.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::markdown {

// Each unclosed "<?", "<!X" or "<![CDATA[" makes the inline parser scan on to the end of its
// paragraph; the bytes scanned in all, about 10 ms at 1.5 GB/s.
inline constexpr std::size_t kMaxHtmlScanBytes = std::size_t{16} << 20;
// Each "@" makes the autolinker rescan its text; the sum over lines of "@"s times the line's
// length, about 10 ms.
inline constexpr std::size_t kMaxAddressScanBytes = std::size_t{64} << 20;
// A table row is split in time quadratic in its "|"s; the sum over lines of their square.
inline constexpr std::size_t kMaxPipeCost = std::size_t{16} << 20;
// Every table row gets as many cells as its header; the cells of all tables, at most.
inline constexpr std::size_t kMaxTableCells = 32 * 1024;

struct Features {
  bool markdown = true;   // false: the text is not parsed at all (inline HTML too costly)
  bool autolinks = true;  // bare URLs and addresses become links
  bool tables = true;
};

// The features text may be parsed with.
Features featuresFor(std::string_view text);

}  // namespace platform::markdown
