/*
 * Both texts are cut into lines without their breaks, dtl compares the two lists, and each entry
 * of its edit script becomes one DiffLine.
 */
#include "platform/line_diff.h"

#include <dtl/dtl.hpp>

#include <algorithm>

namespace platform {
namespace {

// "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", and an empty text no lines.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t lineBreak = text.find('\n');
    if (lineBreak == std::string_view::npos) lineBreak = text.size();
    std::string_view line = text.substr(0, lineBreak);
    if (line.ends_with('\r')) line.remove_suffix(1);  // browsers send CR LF
    lines.emplace_back(line);
    // Without a final line feed lineBreak is already the text's size, and one more would pass the
    // end, which remove_prefix doesn't allow.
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
  dtl::Diff<std::string, std::vector<std::string>> diff(splitLines(from), splitLines(to));
  // The edit script read below is empty until compose has run.
  diff.compose();
  std::vector<DiffLine> lines;
  for (const auto& [text, info] : diff.getSes().getSequence()) {
    DiffLine::Kind kind = info.type == dtl::SES_ADD      ? DiffLine::Kind::added
                          : info.type == dtl::SES_DELETE ? DiffLine::Kind::removed
                                                         : DiffLine::Kind::same;
    lines.push_back(DiffLine{kind, text});
  }
  return lines;
}

}  // namespace platform
