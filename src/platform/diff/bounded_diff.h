// Line diffs of two texts for showing, in memory and time bounded whatever the texts: the lines
// both texts begin and end with are set aside as counts, only the lines between are compared
// (by dtl, over hashes of the lines), and at most a fixed number of lines come back, in hunks
// with a little context around each change; the rest are counted. Past a size the lines between
// are not compared at all. The lines returned are views into the two texts.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/diff/line_diff.h"

namespace platform {

struct DiffBounds {
  // Lines in common shown before and after each change.
  std::size_t contextLines = 3;
  // Lines shown in all hunks together; changes past them are counted only.
  std::size_t maxShownLines = 2000;
  // The most lines, both texts together, compared once the common start and end are set aside:
  // the edit script's time grows with their square.
  std::size_t maxComparedLines = diffedLinesLimit;
};

struct ShownLine {
  DiffLine::Kind kind;
  std::string_view text;  // without its line break (LF or CR LF)
};

struct DiffHunk {
  std::size_t unchangedBefore = 0;       // lines in common not shown before it
  std::size_t fromLine = 0, toLine = 0;  // the number of its first line in each text, from 1
  std::vector<ShownLine> lines;
};

struct BoundedDiff {
  std::vector<DiffHunk> hunks;
  std::size_t unchangedAfter = 0;  // lines in common after the last hunk, when all are shown
  // Every line, shown or not.
  std::size_t same = 0, added = 0, removed = 0;
  std::size_t notShown = 0;  // changed lines past the lines shown
  // The lines between the common start and end were too many to compare: added and removed
  // count them, and no hunk shows them.
  bool tooLarge = false;
};

// The changes from from to to, as diffLines marks lines, within bounds. The result refers to
// both texts and must not outlive them.
BoundedDiff boundedDiff(std::string_view from, std::string_view to, const DiffBounds& bounds = {});

}  // namespace platform
