// Line diffs of two texts, by the dtl library (its shortest edit script).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DiffLine {
  enum class Kind { same, added, removed };
  Kind kind;
  std::string text;  // the line without its line break (LF or CR LF)
};

// "same", "added" or "removed".
std::string_view kindName(DiffLine::Kind kind);

// The lines of from and to in order, each marked as in both, only in to, or only in from. A
// last line without a line break counts as a line; lines that differ only in their line break
// are the same.
std::vector<DiffLine> diffLines(std::string_view from, std::string_view to);

}  // namespace platform
