// Line diffs of two texts, by the dtl library (its shortest edit script).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DiffLine {
  enum class Kind { same, added, removed };
  Kind kind;
  std::string text;  // the line without its line break (LF or CR LF)
};

// The most lines, in both texts together, that the edit script compares once the lines the
// texts begin and end with in common are set aside. Its time and memory grow with the square of
// the lines that differ; past this many, each text's differing lines are shown as a block.
inline constexpr std::size_t diffedLinesLimit = 2000;

// "same", "added" or "removed".
std::string_view kindName(DiffLine::Kind kind);

// The lines of from and to in order, each marked as in both, only in to, or only in from. A
// last line without a line break counts as a line; lines that differ only in their line break
// are the same. Past diffedLinesLimit differing lines, from's differing lines are all removed
// and then to's all added.
std::vector<DiffLine> diffLines(std::string_view from, std::string_view to);

}  // namespace platform
