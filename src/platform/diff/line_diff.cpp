/*
 * Splits both texts into lines, sets aside the run they share at each end, and lets dtl compare
 * only the middles, whose edit script becomes marked lines between the two runs. Lines are moved
 * out of the split vectors rather than copied, so each range is emitted just once, in output
 * order.
 */
#include "platform/diff/line_diff.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <iterator>

namespace platform {
namespace {

// An LF ends a line rather than starting another: "a\n" gives one line, "a\n\nb" gives three with
// an empty one between, and an empty text gives none.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t lineBreak = text.find('\n');
    if (lineBreak == std::string_view::npos) lineBreak = text.size();
    std::string_view line = text.substr(0, lineBreak);
    if (line.ends_with('\r')) line.remove_suffix(1);  // browsers send CR LF
    lines.emplace_back(line);
    // The last line may have no LF; the minimum then stops the cut at the end of the text, since
    // removing more than is left is undefined.
    text.remove_prefix(std::min(text.size(), lineBreak + 1));
  }
  return lines;
}

}  // namespace

std::string_view kindName(DiffLine::Kind kind) {
  switch (kind) {
    case DiffLine::Kind::added:
      return "added";
    case DiffLine::Kind::removed:
      return "removed";
    case DiffLine::Kind::same:
      break;
  }
  return "same";
}

std::vector<DiffLine> diffLines(std::string_view from, std::string_view to) {
  std::vector<std::string> a = splitLines(from), b = splitLines(to);
  // Lines both texts begin or end with are the same whatever lies between them.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // Subtracting head keeps a line from counting in both runs: for "x", "x" against "x", head is 1
  // and tail stays 0, leaving one removed line.
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  std::vector<DiffLine> lines;
  auto add = [&lines](DiffLine::Kind kind, auto first, auto last) {
    for (; first != last; ++first) lines.push_back(DiffLine{kind, std::move(*first)});
  };
  add(DiffLine::Kind::same, a.begin(), a.begin() + head);
  std::vector<std::string> aMiddle(std::make_move_iterator(a.begin() + head),
                                   std::make_move_iterator(a.end() - tail));
  std::vector<std::string> bMiddle(std::make_move_iterator(b.begin() + head),
                                   std::make_move_iterator(b.end() - tail));
  if (aMiddle.size() + bMiddle.size() > diffedLinesLimit) {
    add(DiffLine::Kind::removed, aMiddle.begin(), aMiddle.end());
    add(DiffLine::Kind::added, bMiddle.begin(), bMiddle.end());
  } else {
    dtl::Diff<std::string, std::vector<std::string>> diff(aMiddle, bMiddle);
    diff.compose();
    for (const auto& [text, info] : diff.getSes().getSequence()) {
      DiffLine::Kind kind = info.type == dtl::SES_ADD      ? DiffLine::Kind::added
                            : info.type == dtl::SES_DELETE ? DiffLine::Kind::removed
                                                           : DiffLine::Kind::same;
      lines.push_back(DiffLine{kind, text});
    }
  }
  add(DiffLine::Kind::same, a.end() - tail, a.end());
  return lines;
}

}  // namespace platform
