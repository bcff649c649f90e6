#include "model/relink.h"

#include <utility>
#include <vector>

#include "model/page_links.h"

namespace model {
namespace {

using Range = std::pair<std::size_t, std::size_t>;  // [first, second)

std::size_t indentOf(std::string_view line) {
  std::size_t n = 0;
  for (char c : line) {
    if (c == ' ')
      ++n;
    else if (c == '\t')
      n += 4 - n % 4;
    else
      break;
  }
  return n;
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == line.npos; }

// The fence a line opens or closes ("```", "~~~~"), or "" for none.
std::string_view fenceOf(std::string_view line) {
  if (indentOf(line) > 3) return {};
  line.remove_prefix(line.find_first_not_of(' '));
  if (line.empty() || (line[0] != '`' && line[0] != '~')) return {};
  std::size_t run = line.find_first_not_of(line[0]);
  if (run == line.npos) run = line.size();
  if (run < 3) return {};
  // An info string after backticks may hold no backtick.
  if (line[0] == '`' && line.find('`', run) != line.npos) return {};
  return line.substr(0, run);
}

// The code blocks of text: fenced ones, and indented ones that no paragraph goes on into.
std::vector<Range> codeBlocks(std::string_view text) {
  std::vector<Range> blocks;
  std::string_view fence;  // the open fence, if any
  std::size_t openedAt = 0;
  bool inParagraph = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == text.npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\n')) line.remove_suffix(1);
    std::string_view lineFence = fenceOf(line);
    if (!fence.empty()) {
      std::string_view rest = lineFence.empty() ? line : line.substr(line.find(lineFence));
      if (!lineFence.empty() && lineFence[0] == fence[0] && lineFence.size() >= fence.size() &&
          isBlank(rest.substr(lineFence.size()))) {
        blocks.emplace_back(openedAt, end);
        fence = {};
      }
    } else if (!lineFence.empty()) {
      fence = lineFence;
      openedAt = start;
      inParagraph = false;
    } else if (isBlank(line)) {
      inParagraph = false;
    } else if (!inParagraph && indentOf(line) >= 4) {
      if (!blocks.empty() && blocks.back().second == start && text[blocks.back().first] != '`' &&
          text[blocks.back().first] != '~')
        blocks.back().second = end;  // the indented block goes on
      else
        blocks.emplace_back(start, end);
    } else {
      inParagraph = true;
    }
    start = end;
  }
  if (!fence.empty()) blocks.emplace_back(openedAt, text.size());  // open to the end
  return blocks;
}

std::size_t runAt(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] == '`') ++end;
  return end - at;
}

// The code spans within piece (text outside code blocks): a run of backticks up to the next run
// of as many, within one paragraph.
void addCodeSpans(std::string_view text, Range piece, std::vector<Range>& spans) {
  std::size_t at = piece.first;
  while (at < piece.second) {
    std::size_t open = text.find('`', at);
    if (open == text.npos || open >= piece.second) return;
    std::size_t run = runAt(text, open);
    std::size_t paragraphEnd = text.find("\n\n", open);
    if (paragraphEnd == text.npos || paragraphEnd > piece.second) paragraphEnd = piece.second;
    std::size_t close = open + run;
    for (;;) {
      close = text.find('`', close);
      if (close == text.npos || close >= paragraphEnd) break;
      std::size_t closeRun = runAt(text, close);
      if (closeRun == run) break;
      close += closeRun;
    }
    if (close == text.npos || close >= paragraphEnd) {
      at = open + run;  // no closing run: the backticks are text
      continue;
    }
    spans.emplace_back(open, close + run);
    at = close + run;
  }
}

std::vector<Range> markdownCode(std::string_view text) {
  std::vector<Range> blocks = codeBlocks(text);
  std::vector<Range> code;
  std::size_t from = 0;
  for (const Range& block : blocks) {
    addCodeSpans(text, {from, block.first}, code);
    code.push_back(block);
    from = block.second;
  }
  addCodeSpans(text, {from, text.size()}, code);
  return code;  // in order, none overlapping
}

}  // namespace

std::string RelinkText(std::string_view text, std::string_view from, std::string_view to,
                       bool markdown) {
  const std::vector<Range> code = markdown ? markdownCode(text) : std::vector<Range>();
  auto inCode = [&code, next = std::size_t{0}](std::size_t at) mutable {
    while (next < code.size() && code[next].second <= at) ++next;
    return next < code.size() && code[next].first <= at;
  };
  std::string out;
  std::size_t done = 0;
  ForEachPageLink(text, [&](const PageLink& link) {
    if (link.title != from || inCode(link.at)) return;
    out.append(text.substr(done, link.at - done)).append("[[").append(to).append("]]");
    done = link.at + link.size;
  });
  out.append(text.substr(done));
  return out;
}

}  // namespace model
