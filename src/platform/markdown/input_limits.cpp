#include "platform/markdown/input_limits.h"

#include <algorithm>

namespace platform::markdown {

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The bytes the inline parser scans for unclosed HTML constructs: from each opener to its closer
// or to the next blank line, whichever comes first. One pass from the end, which keeps where the
// nearest closers and blank line are.
std::size_t htmlScanBytes(std::string_view text) {
  const std::size_t end = text.size();
  std::size_t instructionEnd = end;  // "?>"
  std::size_t cdataEnd = end;        // "]]>"
  std::size_t tagEnd = end;          // ">"
  std::size_t blankLine = end;       // a line feed before a line of blanks only
  bool blankSoFar = true;            // the line after the current one holds only blanks so far
  std::size_t scanned = 0;
  for (std::size_t i = end; i-- > 0;) {
    char c = text[i];
    switch (c) {
      case '\n':
        if (blankSoFar) blankLine = i;
        blankSoFar = true;
        continue;
      case ' ':
      case '\t':
      case '\r':
        continue;
      case '>':
        tagEnd = i;
        if (i >= 1 && text[i - 1] == '?') instructionEnd = i - 1;
        if (i >= 2 && text[i - 1] == ']' && text[i - 2] == ']') cdataEnd = i - 2;
        break;
      case '<': {
        std::string_view rest = text.substr(i);
        std::size_t closer = end;
        if (rest.starts_with("<?")) {
          closer = instructionEnd;
        } else if (rest.starts_with("<![CDATA[")) {
          closer = cdataEnd;
        } else if (rest.starts_with("<!") && rest.size() > 2 && isAsciiLetter(rest[2])) {
          closer = tagEnd;
        } else {
          break;
        }
        scanned += std::min(closer, blankLine) - i;
        break;
      }
      default:
        break;
    }
    blankSoFar = false;
  }
  return scanned;
}

struct LineCosts {
  std::size_t addressScan = 0;  // sum of "@"s times the line's length
  std::size_t pipes = 0;        // sum of the square of a line's "|"s
  std::size_t tableCells = 0;   // cells of all tables, at the most
};

// A line that may be a table's delimiter row ("| --- | :-: |"), inside any block quotes, and
// the columns it would give the table.
std::size_t delimiterColumns(std::string_view line) {
  std::size_t start = line.find_first_not_of("> \t");
  if (start == std::string_view::npos) return 0;
  line.remove_prefix(start);
  if (line.find_first_not_of("|-: \t\r") != std::string_view::npos) return 0;
  if (line.find('-') == std::string_view::npos) return 0;
  return static_cast<std::size_t>(std::ranges::count(line, '|')) + 1;
}

LineCosts lineCosts(std::string_view text) {
  LineCosts costs;
  std::size_t tableColumns = 0;  // of the table the current line may belong to
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);

    auto ats = static_cast<std::size_t>(std::ranges::count(line, '@'));
    auto pipes = static_cast<std::size_t>(std::ranges::count(line, '|'));
    costs.addressScan += ats * line.size();
    costs.pipes += pipes * pipes;

    bool blank = line.find_first_not_of(" \t\r") == std::string_view::npos;
    if (blank) {
      tableColumns = 0;
    } else if (std::size_t columns = delimiterColumns(line); columns != 0) {
      tableColumns = columns;
      costs.tableCells += columns;  // the header's
    } else {
      costs.tableCells += tableColumns;
    }
  }
  return costs;
}

}  // namespace

Features featuresFor(std::string_view text) {
  Features features;
  features.markdown = htmlScanBytes(text) <= kMaxHtmlScanBytes;
  LineCosts costs = lineCosts(text);
  features.autolinks = costs.addressScan <= kMaxAddressScanBytes;
  features.tables = costs.pipes <= kMaxPipeCost && costs.tableCells <= kMaxTableCells;
  return features;
}

}  // namespace platform::markdown
